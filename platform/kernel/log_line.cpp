#include "platform/kernel/log_line.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace hq {
namespace {

const char* levelName(uint32_t level) {
  static constexpr const char* kNames[] = {"NULL", "ALL",   "TRACE", "DEBUG", "INFO",
                                           "WARN", "ERROR", "FATAL", "OFF"};
  return level < std::size(kNames) ? kNames[level] : "LEVEL?";
}

// A forked child is a new process whose threads have new ids: it asks again.
std::atomic<uint32_t> forkGeneration{0};
void afterFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }
const int kForkHandler = pthread_atfork(nullptr, nullptr, afterFork);

// The calling thread's id, asked of the system once per thread (and again after a fork).
pid_t threadId() {
  (void)kForkHandler;
  thread_local pid_t id = 0;
  thread_local uint32_t generation = 0;
  uint32_t now = forkGeneration.load(std::memory_order_relaxed);
  if (id == 0 || generation != now) {
    id = gettid();
    generation = now;
  }
  return id;
}

// "2025-01-02T03:04:05.678Z": the text of the second is kept per thread and made again only
// when the second changes.
void appendTimeStamp(std::string& line) {
  thread_local time_t stampSecond = -1;
  // Room for any value of the six fields, not only a real date's, so the text is never cut.
  thread_local char stampText[80];
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  if (seconds != stampSecond) {
    struct tm utc;
    gmtime_r(&seconds, &utc);
    std::snprintf(stampText, sizeof stampText, "%04d-%02d-%02dT%02d:%02d:%02d.", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    stampSecond = seconds;
  }
  char millis[8];
  int fraction = static_cast<int>(ms % 1000);
  millis[0] = static_cast<char>('0' + fraction / 100);
  millis[1] = static_cast<char>('0' + fraction / 10 % 10);
  millis[2] = static_cast<char>('0' + fraction % 10);
  millis[3] = 'Z';
  line += stampText;
  line.append(millis, 4);
}

void appendDecimal(std::string& line, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) line += digits[--n];
}

void appendMessageId(std::string& line, uint32_t msgId) {
  static constexpr char kHex[] = "0123456789abcdef";
  line += "[0x";
  for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(msgId >> shift) & 0xf];
  line += "] ";
}

// Escapes the newlines of line from offset on.
void escapeNewlines(std::string& line, size_t from) {
  if (line.find_first_of("\r\n", from) == std::string::npos) return;
  std::string tail = line.substr(from);
  line.resize(from);
  for (char c : tail) {
    if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
}

void appendEscaped(std::string& line, const char* text) {
  size_t from = line.size();
  line += text;
  escapeNewlines(line, from);
}

// A source file's path as its records name it, relative to the source tree it was built from:
// the build machine's folders say nothing to the reader and were a third of each line.
const char* sourceTreePath(const char* path) {
  static constexpr std::string_view kTree = HQ_SOURCE_DIR "/";
  return std::string_view(path).starts_with(kTree) ? path + kTree.size() : path;
}

}  // namespace

void appendLogLine(std::string& line, const LogLine& record) {
  appendTimeStamp(line);
  line += ' ';
  line += levelName(record.level);
  line += ' ';
  if (record.loggerName.empty())
    line += "root";
  else
    line += record.loggerName;
  line += " [";
  appendDecimal(line, static_cast<uint64_t>(threadId()));
  line += "] ";
  if (record.msgId) appendMessageId(line, record.msgId);
  size_t from = line.size();
  line += record.text;
  escapeNewlines(line, from);
  if (record.sourcePath) {
    line += " [";
    appendEscaped(line, sourceTreePath(record.sourcePath));
    line += ':';
    appendEscaped(line, record.lineText ? record.lineText : "?");
    line += ']';
  }
  line += '\n';
}

}  // namespace hq
