/*
 * Finds, reads and parses the grid settings file into application server sections and user maps.
 * loadGridSettings reads the whole file into memory, and parseGridSettings feeds it line by line
 * to a Reader, which remembers the open section and adds each KEY = VALUE line to it. Parsing
 * stops at the first bad line, and the settings are handed over only when the whole text was good.
 * Inside, errors travel as constant strings with null for success; loadGridSettings turns them
 * into one posted message with the path and line number.
 */
#include "platform/extensions/hqegrid/grid_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hq/hqegrid.h"
#include "hq/kernel.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"
#include "runtime/textutil/decimal_in_range.h"

namespace hq {
namespace {

constexpr size_t kLargestFile = 1 << 20;
constexpr char kDefaultPath[] = "/etc/srvhatch/grid.conf";
constexpr char16_t kEnvironmentName[] = u"OSENV.HQ_GRID_SETTINGS";

bool readSeconds(std::string_view text, uint32_t* seconds) {
  uint64_t value = 0;
  if (!hqDecimalInRange(text, 4, 1, kGridLongestTimeOutSeconds, &value)) return false;
  *seconds = uint32_t(value);
  return true;
}

bool readYesNo(std::string_view text, bool* value) {
  if (text != "yes" && text != "no") return false;
  *value = text == "yes";
  return true;
}

// The file being read: the section lines go to.
class Reader {
 public:
  // Returns null when the line is accepted or ignored, else the reason. A '#' starts a comment
  // only at the front of a line; later in a value it is ordinary text.
  const char* line(std::string_view text) {
    text = gridTrimmed(text);
    if (text.empty() || text.front() == '#') return nullptr;
    if (text.front() == '[') return section(text);
    // Only the first '=' divides, so a value may hold more of them: "options = --mem=4G" gives the
    // key "options" and the value "--mem=4G". A user name in a user map therefore cannot contain
    // one.
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) return "the line is neither a section, a KEY = VALUE line nor a comment";
    std::string_view key = gridTrimmed(text.substr(0, equals));
    std::string_view value = gridTrimmed(text.substr(equals + 1));
    if (key.empty()) return "the line has no key";
    // At most one of the two pointers is set, and both are null until the first section header.
    if (appServer_) return appServerKey(key, value);
    if (userMap_) return userMapLine(key, value);
    return "a KEY = VALUE line comes before the first section";
  }
  GridSettings take() { return std::move(settings_); }

 private:
  const char* section(std::string_view text) {
    // This also catches a lone "[", whose length of 1 would make size() - 2 below wrap around.
    if (text.back() != ']') return "a section header does not end with ']'";
    text = text.substr(1, text.size() - 2);
    // The first blank ends the kind and the rest is the name, which may hold blanks itself:
    // "[appserver Main Server]" gives "appserver" and "Main Server".
    size_t blank = text.find_first_of(" \t");
    std::string_view kind = text.substr(0, blank);
    std::string name(gridTrimmed(blank == std::string_view::npos ? std::string_view() : text.substr(blank)));
    if (name.empty()) return "a section names no application server";
    appServer_ = nullptr;
    userMap_ = nullptr;
    if (kind == "appserver") {
      if (settings_.appServer(name)) return "the application server has a second [appserver] section";
      settings_.appServers.push_back({});
      appServer_ = &settings_.appServers.back();
      appServer_->name = std::move(name);
      // Repeated keys are refused per section, so each server starts with none seen. User maps
      // check their own lines instead.
      keysSeen_.clear();
      return nullptr;
    }
    if (kind == "usermap") {
      if (settings_.userMap(name)) return "the application server has a second [usermap] section";
      settings_.userMaps.push_back({std::move(name), {}});
      userMap_ = &settings_.userMaps.back();
      return nullptr;
    }
    return "the section kind is neither appserver nor usermap";
  }

  const char* appServerKey(std::string_view key, std::string_view value) {
    const struct {
      std::string_view key;
      std::string* text;
    } kTexts[] = {{"kind", &appServer_->kind},
                  {"partition", &appServer_->partition},
                  {"account", &appServer_->account},
                  {"options", &appServer_->options},
                  {"resource", &appServer_->resource},
                  {"timeout", nullptr},
                  {"noresource", nullptr}};
    for (const auto& row : kTexts) {
      if (key != row.key) continue;
      // The repeat is looked for before the value is read, so a second "timeout" is refused even
      // if its value is the same.
      for (std::string_view seen : keysSeen_)
        if (seen == key) return "a key is given twice in the section";
      // Keeps the table's key, a view of a string literal, and not the argument, which is a view
      // into the file's text.
      keysSeen_.push_back(row.key);
      if (row.text) {
        *row.text = std::string(value);
        return nullptr;
      }
      if (key == "noresource")
        return readYesNo(value, &appServer_->noResource) ? nullptr : "noresource is neither yes nor no";
      return readSeconds(value, &appServer_->timeOutSeconds) ? nullptr
                                                              : "timeout is no number of seconds from 1 to 3600";
    }
    return "the key is not one of kind, partition, account, timeout, options, resource and noresource";
  }

  const char* userMapLine(std::string_view user, std::string_view gridUser) {
    for (const GridUserMapLine& line : userMap_->lines)
      if (line.user == user) return "the user has a second line in the user map";
    // An empty grid user is accepted here; mapGridUser answers it with HQ_E_GRID_81B.
    userMap_->lines.push_back({std::string(user), std::string(gridUser)});
    return nullptr;
  }

  GridSettings settings_;
  // Pointers into the vectors, kept valid by only ever pointing at the last element.
  GridAppServer* appServer_ = nullptr;
  GridUserMap* userMap_ = nullptr;
  std::vector<std::string_view> keysSeen_;
};

std::string hostValue(HostKernel* kernel, const char16_t* name, uint32_t length) {
  uint64_t size = 0;
  // The first call passes no buffer and only asks for the size. Any answer but "too small", such
  // as for a missing value, reads as empty, which lets gridSettingsPath go on to its next source.
  if (!kernel || kernel->hqNamedValueGet(name, length, HQ_NV_TEXT, nullptr, &size) != HQ_E_BUFFER_TOO_SMALL)
    return {};
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (kernel->hqNamedValueGet(name, length, HQ_NV_TEXT, text.data(), &size) != HQ_OK) return {};
  // Sizes are in bytes, hence the division: 10 bytes are 5 UTF-16 units. The second call may
  // report a smaller size, so the text is cut to what was written.
  text.resize(size / sizeof(char16_t));
  std::string utf8;
  return fileio::utf8FromUtf16(text, utf8) ? utf8 : std::string();
}

bool readFile(const std::string& path, std::string* text, const char** why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  // The type is checked on the open descriptor, so it is that of the very file read below, even if
  // the path is replaced meanwhile.
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = fd < 0 ? "it cannot be opened" : "it is not a regular file";
    if (fd >= 0) close(fd);
    return false;
  }
  char buffer[8192];
  ssize_t got;
  // Reading goes on while the text is at most 1 MiB, so a file of exactly that size is accepted. A
  // larger one is given up after at most one buffer beyond the limit.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && text->size() <= kLargestFile)
    text->append(buffer, size_t(got));
  close(fd);
  if (got < 0) *why = "it cannot be read";
  else if (text->size() > kLargestFile) *why = "it is larger than 1 MiB";
  else return true;
  return false;
}

}  // namespace

// The '\r' is among the trimmed characters, so files with CRLF line ends parse like those with LF.
std::string_view gridTrimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The comparison is exact, including case. The pointer leads into the settings and is valid only
// while they live unchanged.
const GridAppServer* GridSettings::appServer(std::string_view name) const {
  for (const GridAppServer& server : appServers)
    if (server.name == name) return &server;
  return nullptr;
}

const GridUserMap* GridSettings::userMap(std::string_view appServer) const {
  for (const GridUserMap& map : userMaps)
    if (map.appServer == appServer) return &map;
  return nullptr;
}

GridSettingsError parseGridSettings(std::string_view text, GridSettings* settings) {
  std::u16string ignored;
  if (text.find('\0') != std::string_view::npos || !fileio::appendUtf16FromUtf8(text, ignored))
    return {"the file is not UTF-8 text or holds NUL", 0};
  Reader reader;
  uint32_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Blank lines and comments are counted too, so the number matches what an editor shows.
    ++number;
    if (const char* why = reader.line(text.substr(0, end))) return {why, number};
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  *settings = reader.take();
  return {};
}

std::string gridSettingsPath(HostKernel* kernel) {
  std::string path = hostValue(kernel, HQ_GRID_SETTINGS_VALUE, HQ_GRID_SETTINGS_VALUE_LENGTH);
  // The named value wins over the environment, and the fixed path is the last resort. The length
  // leaves out the closing NUL: 46 bytes / 2 - 1 = 22 units.
  if (path.empty()) path = hostValue(kernel, kEnvironmentName, sizeof kEnvironmentName / 2 - 1);
  return path.empty() ? kDefaultPath : path;
}

Status loadGridSettings(const std::string& path, GridSettings* settings, StatusSink* sink) {
  std::string text;
  const char* why = nullptr;
  GridSettingsError error;
  if (!readFile(path, &text, &why)) {
    error.why = why;
  } else {
    error = parseGridSettings(text, settings);
    if (!error.why) return HQ_OK;
  }
  std::string reason = error.line ? "line " + std::to_string(error.line) + ": " + error.why : error.why;
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_SETTINGS, path.c_str(), reason.c_str());
  return HQ_E_GRID_SETTINGS;
}

}  // namespace hq
