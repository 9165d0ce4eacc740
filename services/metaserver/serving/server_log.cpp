#include "services/metaserver/serving/server_log.h"

#include <strings.h>

#include <iterator>

#include "hq/log_level.h"
#include "platform/kernel/log_line.h"

namespace hq::meta {

namespace {

constexpr const char* kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

}  // namespace

bool logLevelNamed(std::string_view name, LogLevel* level) {
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (name.size() == std::string_view(kLevelNames[i]).size() &&
        ::strncasecmp(name.data(), kLevelNames[i], name.size()) == 0) {
      *level = LogLevel(i);
      return true;
    }
  }
  return false;
}

// The line srvhatch's log writes, under the logger "Metaserver".
void ServerLog::write(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  std::string line;
  appendLogLine(line, LogLine{uint32_t(LOG_TRACE) + uint32_t(level), "Metaserver", printable(message)});
  put(line);
}

void ServerLog::say(std::string_view message) { put("metaserver: " + printable(message) + "\n"); }

void ServerLog::put(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace hq::meta
