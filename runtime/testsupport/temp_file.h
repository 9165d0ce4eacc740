// A file in /tmp holding the given bytes for the life of the object (tests and benchmarks only).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace hq::testing {

class TempFile {
 public:
  explicit TempFile(const std::string& bytes = {}) {
    char name[] = "/tmp/hqtestXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path_ = name;
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // The path as UTF-16, the way the file extension takes it (the path is ASCII).
  std::u16string path16() const { return std::u16string(path_.begin(), path_.end()); }

 private:
  std::string path_;
};

}  // namespace hq::testing
