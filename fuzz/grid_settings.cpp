// The grid settings file's reader against arbitrary bytes: a refusal leaves the settings
// untouched and names a line of the text (or 0); what it takes has named sections, keys within
// their bounds, and reads the same once more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_pool.h"
#include "platform/extensions/hqegrid/grid_settings.h"

using hq::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hq::GridSettings settings;
  settings.appServers.emplace_back().name = "untouched";
  hq::GridSettingsError error = hq::parseGridSettings(text, &settings);
  if (error.why) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    require(error.line <= lines);
    require(settings.appServers.size() == 1 && settings.appServers[0].name == "untouched");
    return 0;
  }
  for (const hq::GridAppServer& server : settings.appServers) {
    require(!server.name.empty());
    require(server.timeOutSeconds >= 1 && server.timeOutSeconds <= hq::kGridLongestTimeOutSeconds);
  }
  for (const hq::GridUserMap& map : settings.userMaps) {
    require(!map.appServer.empty());
    for (const hq::GridUserMapLine& line : map.lines) require(!line.user.empty());
  }
  hq::GridSettings again;
  require(hq::parseGridSettings(text, &again).why == nullptr);
  require(again.appServers.size() == settings.appServers.size() &&
          again.userMaps.size() == settings.userMaps.size());
  return 0;
}
