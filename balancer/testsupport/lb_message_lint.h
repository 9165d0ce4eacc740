// Peer messages as xmllint reads them: each written, in the byte order it is sent in, to a file
// of a directory the object makes under the test's temporary directory and removes with itself;
// lint() converts them to UTF-8 with iconv and runs xmllint --noout over them all.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace hq::testing {

class LbMessageLint {
 public:
  static_assert(std::endian::native == std::endian::little, "the files are read as UTF-16LE");

  // name: the directory's, made unique to the process.
  explicit LbMessageLint(const std::string& name)
      : directory_(std::filesystem::path(::testing::TempDir()) / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(directory_);
  }
  ~LbMessageLint() { std::filesystem::remove_all(directory_); }
  LbMessageLint(const LbMessageLint&) = delete;
  LbMessageLint& operator=(const LbMessageLint&) = delete;

  void write(const std::u16string& message) {
    std::ofstream out(directory_ / ("m" + std::to_string(files_++) + ".u16"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(message.data()), std::streamsize(message.size() * 2));
  }

  // 0 when every file written is well-formed.
  int lint() const {
    const std::string command = "cd '" + directory_.string() +
                                "' && for f in *.u16; do iconv -f UTF-16LE -t UTF-8 \"$f\" > \"$f.xml\" || exit 2; "
                                "done && xmllint --noout *.xml";
    return std::system(command.c_str());
  }

  int files() const { return files_; }

 private:
  std::filesystem::path directory_;
  int files_ = 0;
};

}  // namespace hq::testing
