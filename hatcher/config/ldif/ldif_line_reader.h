// LdifLineReader: the logical lines of an LDIF-style configuration file.
//
// Physical lines lose their trailing blanks; "#" lines are comments; a line that begins with one
// blank continues the logical line before it (comments between continuation lines are skipped).
// Every physical line is counted and, at TRACE, listed with password values masked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hq/logger.h"
#include "hq/status.h"
#include "hq/stream.h"

namespace hq {

class LdifLineReader {
 public:
  LdifLineReader(Stream* stream, Logger* logger) : stream_(stream), logger_(logger) {}

  // The next logical line (comments dropped) in line: 0, HQ_E_NO_MORE at the end of the file, or
  // the stream's failure status (logged at ERROR).
  Status next(std::u16string& line);
  // Lines read so far, and the number of the first physical line of the last logical line.
  uint32_t lineCount() const { return lineCount_; }
  uint32_t lastLineNumber() const { return lastLineNumber_; }
  // Whether any non-blank line is left in the file. Reads it (the reading ends here).
  bool contentRemains();
  // Counts a line still pushed back, as the reading's end consumes it.
  void discardPushedBack();

 private:
  // A physical line, trailing blanks removed: 0, HQ_E_NO_MORE or a failure.
  Status readPhysical(std::u16string& line);
  void listLine(const std::u16string& line, bool readAhead, bool continuesPassword);

  Stream* stream_;
  Logger* logger_;
  bool atEnd_ = false;
  Status failure_ = 0;
  uint32_t lineCount_ = 0;
  uint32_t lastLineNumber_ = 0;
  uint32_t physicalLines_ = 0;  // taken from the stream, counted or still pushed back
  std::optional<std::u16string> pushed_;
};

// The prefix of a line to keep in a listing when the line carries a password value, else 0.
uint32_t ldifPasswordPrefixLength(const std::u16string& line);

}  // namespace hq
