// LineReader: whole lines of a UTF-8 text file as UTF-16, without their line ends.
#pragma once

#include <cstdint>
#include <string>

#include "hq/status.h"

namespace hq::fileio {

class LineReader {
 public:
  // Takes ownership of fd (closed by the destructor).
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line in line (valid until the next call): 0, HQ_E_NO_MORE at the end of the file,
  // HQ_E_FILE_READ or HQ_E_FILE_ENCODING. A file that ends without a line end still gives its last
  // line; an empty file gives no line.
  Status next(std::u16string& line);
  // Number of lines handed out so far.
  uint32_t lineNumber() const { return lineNumber_; }

 private:
  // Fills pending_ with more bytes; false at the end of the file (or on a failure, in status_).
  bool fill();

  int fd_;
  std::string pending_;  // bytes read; those before start_ are handed out already
  size_t start_ = 0;
  size_t scanFrom_ = 0;  // bytes of pending_ before this hold no line end
  bool atEnd_ = false;
  bool bomChecked_ = false;
  uint32_t lineNumber_ = 0;
  Status status_ = 0;
};

}  // namespace hq::fileio
