// What the metadata server's serving tests share: a private folder for files, a log they can
// read back, and repositories made by a stand-in reader (the file's text names what it holds),
// so the serving is tested apart from the repository and query libraries.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hq/rux_class_desc.h"
#include "hq/rux_metadata_class.h"
#include "services/metaserver/serving/repository_set.h"
#include "services/metaserver/serving/server_log.h"

namespace hq::meta::testing {

// The metadata interface's query, as a caller numbers it.
inline constexpr uint16_t kQuery = kRuxFirstMethodIndex + kMetadataSlotGetObjects;

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/hq-metaserver-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~Folder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::trunc) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::filesystem::path path_;
};

// A log written to a temporary file and read back whole.
class LogCapture {
 public:
  LogCapture(LogLevel level = LogLevel::kTrace) : file_(std::tmpfile()), log_(level, file_) {}
  ~LogCapture() { std::fclose(file_); }

  ServerLog* log() { return &log_; }
  std::string text() const {
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) all.append(chunk, n);
    std::fseek(file_, 0, SEEK_END);
    return all;
  }
  // Whether a line at level ("WARN") holds text as its message: time, level, logger, thread,
  // message, as srvhatch's log writes a line.
  bool logged(const std::string& level, const std::string& message) const {
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);)
      if (line.find("Z " + level + " Metaserver [") != std::string::npos &&
          line.find("] " + message) != std::string::npos)
        return true;
    return false;
  }

 private:
  std::FILE* file_;
  ServerLog log_;
};

// Stands in for the repository reader: a file holding "objects N" reads as a repository of N
// objects named after the file's stem; any other text fails with that text as the reason.
inline bool standInReader(const std::string& path, Repository* out, std::string* error) {
  std::ifstream in(path);
  std::string word;
  size_t count = 0;
  if (!(in >> word) || word != "objects" || !(in >> count)) {
    *error = "not a repository: " + path;
    return false;
  }
  out->name = std::filesystem::path(path).stem().string();
  out->objects.resize(count);
  return true;
}

}  // namespace hq::meta::testing
