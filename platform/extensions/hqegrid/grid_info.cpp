/*
 * Answers two kinds of question from the grid settings file: what is set for an application
 * server, and which grid user a user maps to there. Both paths convert the UTF-16 arguments to
 * UTF-8, read and parse the file afresh, so an edit counts from the next call, and look up the
 * section by name. The parsed settings are local to the call, so results are copied into a heap
 * object that the caller holds through GridInfo's extension or the mapping handle. The pointers
 * handed out lead into that object and end with it.
 */
#include "platform/extensions/hqegrid/grid_info.h"

#include <pwd.h>

#include <new>
#include <vector>

#include "platform/extensions/hqegrid/grid_job.h"
#include "platform/extensions/hqegrid/grid_settings.h"
#include "platform/extensions/hqels/launch_text.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The texts a GridInfo points into.
struct InfoTexts {
  std::u16string kind, partition, account, options, resource;
};

bool utf8Given(const char16_t* text, uint64_t length, std::string* out) {
  return text && launchTextToUtf8({text, size_t(length)}, out);
}

// Text that does not convert becomes an empty string, so the caller sees it as not set and gets no
// error.
std::u16string utf16(const std::string& text) {
  std::u16string out;
  return fileio::appendUtf16FromUtf8(text, out) ? out : std::u16string();
}

// getpwnam_r returns 0 for an unknown name too and then leaves found null, hence both tests. A
// lookup that fails also counts as no account.
bool hasAccount(const std::string& user) {
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

const GridUserMapLine* findLine(const GridUserMap& map, const std::string& name) {
  for (const GridUserMapLine& line : map.lines)
    if (line.user == name) return &line;
  return nullptr;
}

// The settings and the application server's name in them.
Status load(HostKernel* kernel, const char16_t* appServer, uint64_t appServerLength, GridSettings* settings,
            std::string* name, StatusSink* sink) {
  if (!utf8Given(appServer, appServerLength, name)) return HQ_E_INVALID_ARG;
  return loadGridSettings(gridSettingsPath(kernel), settings, sink);
}

}  // namespace

Status queryGridInfo(HostKernel* kernel, const char16_t* appServer, uint64_t appServerLength,
                     GridInfo* info, StatusSink* sink) {
  // The size field must match exactly. On this and every later failure info stays as the caller
  // passed it.
  if (!info || info->size != sizeof(GridInfo)) return HQ_E_INVALID_ARG;
  GridSettings settings;
  std::string name;
  if (Status status = load(kernel, appServer, appServerLength, &settings, &name, sink)) return status;
  const GridAppServer* server = settings.appServer(name);
  if (!server) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_GRID_APP_SERVER, gridSettingsPath(kernel).c_str(), name.c_str());
    return HQ_E_GRID_APP_SERVER;
  }
  // The strings must be in their final heap place before c_str() is taken: a short string may keep
  // its characters inside the object, so moving it would leave the pointer dangling.
  auto* texts = new (std::nothrow)
      InfoTexts{utf16(server->kind), utf16(server->partition), utf16(server->account), utf16(server->options),
                utf16(server->resource)};
  if (!texts) return HQ_E_NOMEM;
  auto text = [](const std::u16string& s) { return s.empty() ? nullptr : s.c_str(); };
  // kind is non-null even when empty, while the other texts turn into null through the lambda.
  info->kind = texts->kind.c_str();
  info->kindLength = texts->kind.size();
  info->partition = text(texts->partition);
  info->partitionLength = texts->partition.size();
  info->timeOutSeconds = server->timeOutSeconds;
  info->account = text(texts->account);
  info->accountLength = texts->account.size();
  info->options = text(texts->options);
  info->optionsLength = texts->options.size();
  info->resource = text(texts->resource);
  info->resourceLength = texts->resource.size();
  info->noResource = server->noResource;
  info->extension = texts;
  return HQ_OK;
}

Status freeGridInfo(GridInfo* info) {
  if (!info) return HQ_E_INVALID_ARG;
  delete static_cast<InfoTexts*>(info->extension);
  // The size is kept so that the same structure passes queryGridInfo's size check again.
  uint64_t size = info->size;
  *info = GridInfo{};
  info->size = size;
  return HQ_OK;
}

Status mapGridUser(HostKernel* kernel, const char16_t* appServer, uint64_t appServerLength,
                   const char16_t* user, uint64_t userLength, const char16_t* identity,
                   uint64_t identityLength, GridUserMapping** mapping, GridUserMapResult* result,
                   StatusSink* sink) {
  if (!mapping || !result) return HQ_E_INVALID_ARG;
  *mapping = nullptr;
  std::string userName, identityName;
  if (!utf8Given(user, userLength, &userName) || (identity && !utf8Given(identity, identityLength, &identityName)))
    return HQ_E_INVALID_ARG;
  GridSettings settings;
  std::string name;
  if (Status status = load(kernel, appServer, appServerLength, &settings, &name, sink)) return status;
  const GridUserMap* map = settings.userMap(name);
  if (!map) return HQ_E_GRID_817;
  const GridUserMapLine* line = findLine(*map, userName);
  // The identity is tried only when the user has no line at all. With a line "ann =" the search
  // stops at ann, and the empty grid user gives HQ_E_GRID_81B even if the identity has a full
  // line.
  if (!line && !identityName.empty()) line = findLine(*map, identityName);
  if (!line) return HQ_E_GRID_81A;
  if (line->gridUser.empty()) return HQ_E_GRID_81B;
  if (!hasAccount(line->gridUser)) return HQ_E_GRID_81C;
  auto* made = new (std::nothrow) GridUserMapping{utf16(line->gridUser)};
  if (!made) return HQ_E_NOMEM;
  *mapping = made;
  // Points into the mapping, so the result is valid only as long as the mapping handle.
  result->mappedUser = made->mappedUser.c_str();
  return HQ_OK;
}

}  // namespace hq
