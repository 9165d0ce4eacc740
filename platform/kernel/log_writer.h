// Where log records go: stderr or an appended file. Each record is one line. A record is formatted
// on the calling thread with no lock held and queued whole; one thread at a time hands everything
// queued to the file in a single write, so records of different threads never mix, none is lost,
// and a busy log costs one system call per batch rather than per record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace hq {

struct LogRecord {
  uint32_t level;
  const char* loggerName;
  const char16_t* text;  // may be null
  const char* sourcePath;  // may be null
  const char* lineText;    // may be null
  uint32_t msgId = 0;      // the catalogue message the text was made from, 0 for none
};

class LogWriter {
 public:
  // An empty path, or a file that cannot be opened (said on stderr), writes to stderr.
  explicit LogWriter(const std::string& path);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Returns once the record is in the file or queued behind a write under way; that write takes
  // the record with it before it ends, so nothing waits for a later record or a timer.
  void write(const LogRecord& record);

 private:
  void queue(std::string_view line);
  void writeAll(const std::string& bytes);

  std::mutex mutex_;
  std::condition_variable roomMade_;
  std::string pending_;  // whole records queued while a write is under way
  std::string batch_;    // the records of that write
  bool writing_ = false;
  int fd_ = 2;
};

// "2025-01-02T03:04:05.678Z INFO App.X [1234] [0x80bfc244] text [path:12]": the message id only
// for a catalogue message; newlines inside the text are escaped so a record stays one line.
void appendLogLine(std::string& line, const LogRecord& record);

}  // namespace hq
