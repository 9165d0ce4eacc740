/*
 * Turns the text of a settings file into a map from queue manager name to broker, all or nothing.
 * loadMqSettings reads a bounded amount of the file and hands it to parseMqSettings, which cuts it
 * into lines and feeds them to a SettingsReader. The reader keeps the open section between lines
 * and checks what it lacks only when the next one starts or the text ends, so finish must follow
 * the last line. The first error stops the reading.
 */
#include "platform/mqi/mq_settings.h"

#include <cstdlib>
#include <fstream>
#include <set>

#include "hq/mqi.h"

namespace hq::mqi {
namespace {

// A settings file is a few lines per queue manager; more is a wrong file.
constexpr size_t kFileMax = 64 * 1024;

// The carriage return counts as blank, so a file with CRLF line ends reads the same as one with
// LF.
std::string_view trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The characters a queue manager name may hold.
bool isQueueManagerName(std::string_view name) {
  if (name.empty() || name.size() > size_t(MQ_Q_MGR_NAME_LENGTH)) return false;
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '.' && c != '/' && c != '_' && c != '%') return false;
  }
  return true;
}

bool readPort(std::string_view text, uint16_t* port) {
  // Five digits at most keep value at 99999 or less, so the sum cannot overflow before the range
  // check. Leading zeros pass within that length: "00080" is 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = uint16_t(value);
  return true;
}

class SettingsReader {
 public:
  explicit SettingsReader(MqSettings* settings) : settings_(settings) {}

  bool line(std::string_view text) {
    ++number_;
    text = trim(text);
    if (text.empty() || text.front() == '#') return true;
    if (text.front() == '[') return section(text);
    return pair(text);
  }

  bool finish() { return finishSection(); }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    error_ = "line " + std::to_string(number_) + ": " + why;
    return false;
  }

  bool section(std::string_view text) {
    if (!finishSection()) return false;
    if (text.back() != ']' || !text.starts_with("[qmgr "))
      return fail("a section reads [qmgr NAME]");
    // Drops the 6 characters of "[qmgr " and the closing bracket: "[qmgr QM1]" is 10 long, so 3
    // characters from index 6 leave "QM1".
    std::string_view name = trim(text.substr(6, text.size() - 7));
    if (!isQueueManagerName(name))
      return fail("\"" + std::string(name) +
                  "\" is no queue manager name (1 to 48 of A-Z a-z 0-9 . / _ %)");
    if (settings_->contains(name))
      return fail("the queue manager " + std::string(name) + " is named twice");
    // A std::map does not move its elements, so the pointer stays good while later sections are
    // added.
    current_ = &(*settings_)[std::string(name)];
    currentName_ = name;
    sectionLine_ = number_;
    seen_.clear();
    return true;
  }

  bool pair(std::string_view text) {
    if (!current_) return fail("a key comes before the first [qmgr NAME]");
    // Only the first equals sign splits, so a value may hold more of them; a # further along the
    // line belongs to the value too.
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) return fail("a line reads KEY = VALUE");
    std::string key(trim(text.substr(0, equals)));
    std::string_view value = trim(text.substr(equals + 1));
    if (value.empty()) return fail("the key " + key + " has no value");
    if (value.find('\0') != std::string_view::npos)
      return fail("the value of " + key + " holds a NUL");
    if (seen_.contains(key)) return fail("the key " + key + " is given twice");
    if (key == "host")
      current_->host = value;
    else if (key == "vhost")
      current_->vhost = value;
    else if (key == "user")
      current_->user = value;
    else if (key == "password-file")
      current_->passwordFile = value;
    else if (key == "port") {
      if (!readPort(value, &current_->port)) return fail("the port is no number from 1 to 65535");
    } else {
      return fail("unknown key \"" + key + "\"");
    }
    seen_.insert(key);
    return true;
  }

  bool finishSection() {
    if (!current_) return true;
    const char* missing = current_->user.empty()           ? "user"
                          : current_->passwordFile.empty() ? "password-file"
                                                           : nullptr;
    current_ = nullptr;
    if (!missing) return true;
    // By now number_ stands on the next section's line or the last line, so the error names the
    // line saved when this section opened.
    error_ = "line " + std::to_string(sectionLine_) + ": the queue manager " + currentName_ +
             " has no " + missing;
    return false;
  }

  MqSettings* settings_;
  MqBroker* current_ = nullptr;
  std::string currentName_;
  std::set<std::string> seen_;
  unsigned number_ = 0;
  unsigned sectionLine_ = 0;
  std::string error_;
};

}  // namespace

std::string mqSettingsPath() {
  const char* path = std::getenv("HQ_MQ_SETTINGS");
  return path && *path ? path : "/etc/srvhatch/mq.conf";
}

bool parseMqSettings(std::string_view text, MqSettings* settings, std::string* error) {
  // Filled apart from the caller's map, which keeps its old content when a line fails.
  MqSettings read;
  SettingsReader reader(&read);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!reader.line(line)) {
      *error = reader.error();
      return false;
    }
  }
  if (!reader.finish()) {
    *error = reader.error();
    return false;
  }
  *settings = std::move(read);
  return true;
}

bool loadMqSettings(const std::string& path, MqSettings* settings, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "the settings file " + path + " cannot be opened";
    return false;
  }
  std::string text;
  // One byte more than the limit is asked for, to tell a full file from one too long: 65536 bytes
  // pass, 65537 do not. A shorter file sets the stream's fail bit, so gcount gives the length, not
  // the stream's state.
  text.resize(kFileMax + 1);
  file.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(file.gcount()));
  if (text.size() > kFileMax) {
    *error = "the settings file " + path + " is longer than 64 KiB";
    return false;
  }
  if (parseMqSettings(text, settings, error)) return true;
  *error = "the settings file " + path + ", " + *error;
  return false;
}

}  // namespace hq::mqi
