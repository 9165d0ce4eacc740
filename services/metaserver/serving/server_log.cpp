/*
 * Turns messages into single lines and writes them to the log's stream. write() filters by level
 * and say() does not, but both pass the message through printable() and end in put(), whose lock
 * spans the write and the flush so that lines of different threads do not mix.
 */
#include "services/metaserver/serving/server_log.h"

#include <strings.h>

#include <iterator>

#include "hq/log_level.h"
#include "platform/kernel/log_line.h"
#include "platform/rux/text_utf8.h"
#include "runtime/login/logged_text.h"

namespace hq::meta {

namespace {

// In the order of LogLevel, as an index found here is cast to it.
constexpr const char* kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};

}  // namespace

bool logLevelNamed(std::string_view name, LogLevel* level) {
  for (size_t i = 0; i < std::size(kLevelNames); ++i) {
    // Equal sizes are checked first, so the prefix "inf" does not pass for INFO and strncasecmp
    // stays within both texts.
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
  // Bytes from 0x80 up are kept, so UTF-8 letters survive; without the cast a signed char would
  // make them negative and turn them into '?'.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

std::string shownUser(std::u16string_view user) {
  std::string shown;
  rux::utf16ToUtf8(loggedText(user), &shown);  // escaped: no unpaired surrogate is left
  return shown;
}

std::string shownUser(std::string_view user) {
  std::u16string wide;
  return rux::utf8ToUtf16(user, &wide) ? shownUser(wide) : "(not a text)";
}

}  // namespace hq::meta
