#include "platform/kernel/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

#include "hq/log_level.h"
#include "hq/text.h"
#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

const char* levelName(uint32_t level) {
  static constexpr const char* kNames[] = {"NULL", "ALL",   "TRACE", "DEBUG", "INFO",
                                           "WARN", "ERROR", "FATAL", "OFF"};
  return level < std::size(kNames) ? kNames[level] : "LEVEL?";
}

std::string timeStamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm utc;
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

void appendEscaped(std::string& line, std::string_view text) {
  for (char c : text) {
    if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
}

}  // namespace

std::string formatLogLine(const LogRecord& record) {
  std::string line = timeStamp();
  line += ' ';
  line += levelName(record.level);
  line += ' ';
  line += record.loggerName && *record.loggerName ? record.loggerName : "root";
  line += " [" + std::to_string(gettid()) + "] ";
  if (record.text) appendEscaped(line, utf16ToUtf8(record.text, textLength(record.text)));
  if (record.sourcePath) {
    line += " [";
    appendEscaped(line, record.sourcePath);
    line += ':';
    appendEscaped(line, record.lineText ? record.lineText : "?");
    line += ']';
  }
  line += '\n';
  return line;
}

LogWriter::LogWriter(const std::string& path) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    std::fprintf(stderr, "hostkernel: log file %s cannot be opened (%s); logging to stderr\n",
                 path.c_str(), std::strerror(errno));
    return;
  }
  fd_ = fd;
}

LogWriter::~LogWriter() {
  if (fd_ != 2) ::close(fd_);
}

void LogWriter::write(const LogRecord& record) { writeLine(formatLogLine(record)); }

void LogWriter::writeLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written must not stop the caller
    done += static_cast<size_t>(n);
  }
}

}  // namespace hq
