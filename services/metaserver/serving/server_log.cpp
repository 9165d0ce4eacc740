#include "services/metaserver/serving/server_log.h"

#include <strings.h>

#include <chrono>
#include <ctime>

namespace hq::meta {

namespace {

constexpr const char* kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

std::string timeStamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", int(millis));
  return text;
}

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

void ServerLog::write(LogLevel level, std::string_view message) {
  if (!enabled(level)) return;
  put(timeStamp() + " " + kLevelNames[size_t(level)] + " " + printable(message));
}

void ServerLog::say(std::string_view message) { put("metaserver: " + printable(message)); }

void ServerLog::put(std::string line) {
  line += '\n';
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
