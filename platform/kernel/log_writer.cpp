#include "platform/kernel/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "hq/log_level.h"
#include "platform/kernel/journal_stream.h"
#include "hq/logger.h"
#include "hq/text.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/kernel/log_line.h"
#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

// Beyond this much queued, a record waits for the writer: a log that cannot keep up slows its
// callers rather than growing without bound or dropping records.
constexpr size_t kMaxPending = 4 << 20;
// How long the writer gathers records after the first of a batch, and the batch size that makes
// it write at once.
constexpr auto kGatherTime = std::chrono::milliseconds(2);
constexpr size_t kBatchBytes = 64 << 10;

// The live writers, for flushLogWriters.
std::mutex writersMutex;
std::vector<LogWriter*>& liveWriters() {
  static std::vector<LogWriter*> writers;
  return writers;
}

}  // namespace

LogWriter::LogWriter(const std::string& path) : path_(path) {
  if (!path.empty()) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
      std::fprintf(stderr, "hostkernel: log file %s cannot be opened (%s); logging to stderr\n",
                   path.c_str(), std::strerror(errno));
    else
      fd_ = fd;
  }
  journal_ = fd_ == 2 && isJournalStream(2, std::getenv("JOURNAL_STREAM"));
  writer_ = std::thread([this] { run(); });
  std::lock_guard lock(writersMutex);
  liveWriters().push_back(this);
}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(writersMutex);
    auto& writers = liveWriters();
    writers.erase(std::remove(writers.begin(), writers.end(), this), writers.end());
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  writer_.join();
  if (fd_ != 2) ::close(fd_);
}

void LogWriter::setTap(LogTap* tap) {
  std::unique_lock lock(tapMutex_);
  tap_ = tap;
  tapped_.store(tap != nullptr, std::memory_order_release);
}

void LogWriter::toTap(const LogRecord& record) {
  if (!tapped_.load(std::memory_order_acquire)) return;
  std::shared_lock lock(tapMutex_);
  if (tap_) tap_->take(LogTapRecord{record.level, record.loggerName ? record.loggerName : "",
                                    record.text});
}

void LogWriter::write(const LogRecord& record) {
  toTap(record);
  thread_local std::string text;
  thread_local std::string line;
  text.clear();
  line.clear();
  if (journal_) line += journalPrefix(record.level);
  if (record.text) appendUtf16AsUtf8(text, record.text, textLength(record.text));
  appendLogLine(line, LogLine{record.level, record.loggerName ? record.loggerName : "", text,
                              record.msgId, record.sourcePath, record.lineText});
  queue(line);
  // A line of an unusual size does not keep its memory for the thread's life.
  if (line.capacity() > 4096) std::string().swap(line);
  if (text.capacity() > 4096) std::string().swap(text);
}

// Only a record into an empty queue wakes the writer: the records that follow join its batch.
void LogWriter::queue(std::string_view line) {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return pending_.size() < kMaxPending || stopping_; });
  bool first = pending_.empty();
  pending_ += line;
  if (!first) return;
  ++queuedBatches_;
  lock.unlock();
  queued_.notify_one();
}

void LogWriter::flush() {
  std::unique_lock lock(mutex_);
  uint64_t target = queuedBatches_;
  if (writtenBatches_ >= target) return;
  flushAsked_ = true;
  queued_.notify_one();
  written_.wait(lock, [&] { return writtenBatches_ >= target; });
}

int LogWriter::reopen() {
  if (path_.empty()) return 0;
  std::unique_lock lock(mutex_);
  uint64_t target = reopens_ + 1;
  reopenAsked_ = true;
  queued_.notify_one();
  written_.wait(lock, [&] { return reopens_ >= target; });
  return reopenError_;
}

// On the writer's thread, between batches: the descriptor changes under no write.
int LogWriter::openAgain() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return errno;
  if (fd_ != 2) ::close(fd_);
  fd_ = fd;
  return 0;
}

void LogWriter::run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return !pending_.empty() || stopping_ || reopenAsked_; });
    if (reopenAsked_) {
      reopenAsked_ = false;
      lock.unlock();
      int error = openAgain();
      lock.lock();
      reopenError_ = error;
      ++reopens_;
      written_.notify_all();
      continue;
    }
    if (pending_.empty()) return;  // stopping with nothing left
    queued_.wait_for(lock, kGatherTime, [&] {
      return stopping_ || flushAsked_ || pending_.size() >= kBatchBytes;
    });
    flushAsked_ = false;
    batch.swap(pending_);
    uint64_t batches = queuedBatches_;
    lock.unlock();
    written_.notify_all();  // room again for callers held back by a full queue
    writeAll(batch);
    batch.clear();
    lock.lock();
    writtenBatches_ = batches;
    written_.notify_all();
  }
}

void LogWriter::writeAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written must not stop the caller
    done += static_cast<size_t>(n);
  }
}

void flushLogWriters() {
  std::lock_guard lock(writersMutex);
  for (LogWriter* writer : liveWriters()) writer->flush();
}

void writeToLogFiles(uint32_t level, const char* loggerName, const std::string& text) {
  std::u16string wide = utf8ToUtf16(text);
  std::lock_guard lock(writersMutex);
  for (LogWriter* writer : liveWriters()) {
    if (writer->path().empty()) continue;
    writer->write(LogRecord{level, loggerName, wide.c_str(), nullptr, nullptr});
    writer->flush();
  }
}

std::vector<LogReopen> reopenLogFiles() {
  std::lock_guard lock(writersMutex);
  std::vector<LogReopen> done;
  for (LogWriter* writer : liveWriters()) done.push_back({writer->path(), writer->reopen()});
  return done;
}

}  // namespace hq
