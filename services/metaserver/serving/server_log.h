// The metadata server's log: one line per record on standard error, as srvhatch's log writes
// them (platform/kernel/log_line.h), written whole under a lock. Records below the level asked for are not
// made. Control characters of a message (texts a caller sent) print as '?', so that a record is
// always one line.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace hq::meta {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

// "trace", "debug", "info", "warn" or "error", in any case; false for anything else.
bool logLevelNamed(std::string_view name, LogLevel* level);

class ServerLog {
 public:
  explicit ServerLog(LogLevel level, std::FILE* out = stderr) : level_(level), out_(out) {}

  bool enabled(LogLevel level) const { return level >= level_; }
  void write(LogLevel level, std::string_view message);
  // A line of the program's own ("metaserver: ..."), whatever the level: its start, reloads and
  // stop, which scripts wait for.
  void say(std::string_view message);

 private:
  const LogLevel level_;
  std::FILE* const out_;
  void put(const std::string& line);

  std::mutex mutex_;
};

// `text` with each control character (below 0x20, and 0x7f) as '?'.
std::string printable(std::string_view text);

// A user name (UTF-8) as log lines carry it: cut to a bounded length and escaped as srvhatch's
// log carries the names callers send (runtime/login/logged_text.h).
std::string shownUser(std::string_view user);
// The same for a name as it came (UTF-16), text or not.
std::string shownUser(std::u16string_view user);

}  // namespace hq::meta
