// Where log records go: stderr or an appended file. Each record is one line, written whole under a
// mutex so that records of different threads never mix.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace hq {

struct LogRecord {
  uint32_t level;
  const char* loggerName;
  const char16_t* text;  // may be null
  const char* sourcePath;  // may be null
  const char* lineText;    // may be null
};

class LogWriter {
 public:
  // An empty path, or a file that cannot be opened (said on stderr), writes to stderr.
  explicit LogWriter(const std::string& path);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void write(const LogRecord& record);

 private:
  void writeLine(const std::string& line);

  std::mutex mutex_;
  int fd_ = 2;
};

// "2025-01-02T03:04:05.678Z INFO App.X [1234] text [path:12]": newlines inside the text are
// escaped so a record stays one line.
std::string formatLogLine(const LogRecord& record);

}  // namespace hq
