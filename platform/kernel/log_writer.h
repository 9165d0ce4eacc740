// Where log records go: stderr or an appended file. Each record is one line; on a stderr that is
// the journal it begins with its syslog priority (journal_stream.h). A record is formatted
// on the calling thread with no lock held and queued whole; the writer's own thread hands what is
// queued to the file in one write, a few milliseconds after the first record of a batch, so a busy
// log costs one system call per batch rather than per record. Records never mix or get lost: the
// writer empties the queue before it ends, and flush waits until everything queued is written.
// The file is opened again (after a log rotation renamed it) by the writer's thread between two
// batches, so no write ever meets a descriptor being replaced.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

namespace hq {

class LogTap;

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

  void write(const LogRecord& record);
  // Returns once every record queued before the call is written.
  void flush();
  // Opens the file again by its path and writes on to it; returns once the writer did, with 0 or
  // the reason it could not (the writer then keeps the file it had). Nothing to do for stderr.
  int reopen();
  const std::string& path() const { return path_; }
  // Every record written from now on also goes to `tap` (null: none). Returns once no write
  // still hands a record to the tap it replaced.
  void setTap(LogTap* tap);

 private:
  void toTap(const LogRecord& record);

  void queue(std::string_view line);
  void run();
  void writeAll(const std::string& bytes);
  int openAgain();

  std::mutex mutex_;
  std::condition_variable queued_;   // the writer waits for records, a flush or the end
  std::condition_variable written_;  // callers wait for room or for their flush
  std::string pending_;              // whole records not yet taken by the writer
  uint64_t queuedBatches_ = 0;       // batches started (a record into an empty queue starts one)
  uint64_t writtenBatches_ = 0;      // batches written
  bool flushAsked_ = false;
  bool reopenAsked_ = false;
  uint64_t reopens_ = 0;             // reopens done
  int reopenError_ = 0;              // the last reopen's
  bool stopping_ = false;
  const std::string path_;           // empty: stderr
  int fd_ = 2;                       // touched by the writer's thread alone once it runs
  bool journal_ = false;             // stderr is the journal: each line leads with its priority
  std::thread writer_;
  // Writes hand records to the tap under the shared lock; a change waits for them.
  std::atomic<bool> tapped_{false};
  std::shared_mutex tapMutex_;
  LogTap* tap_ = nullptr;
};

}  // namespace hq
