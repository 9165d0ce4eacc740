/*
 * Finds the class's loggers by dotted name and writes the start and stop messages of a measured
 * call. The handle that shtcArmStart returns is what the caller passes to shtcArmStop, which ties
 * the two messages together.
 */
#include "hatcher/class/method_loggers.h"

#include <atomic>
#include <string>
#include <string_view>

#include "hatcher/class/server_hatcher_desc.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

Logger* byName(LoggerService* service, std::string_view prefix, std::string_view path) {
  // Widens character by character, which is right for ASCII names only.
  std::u16string name(prefix.begin(), prefix.end());
  // An empty path names the class logger itself, so no trailing dot is added.
  if (!path.empty()) name += u'.';
  name.append(path.begin(), path.end());
  return service->hqLoggerByName(name.data(), static_cast<uint32_t>(name.size()));
}

}  // namespace

Status shtcLoggersFetch(LoggerService* service, ShtcLoggers* out) {
  constexpr std::string_view kApp = "App.ServerHatcher";
  constexpr std::string_view kArm = "Perf.ARM.Rux.ServerHatcher";
  if (!(out->classApp = byName(service, kApp, {}))) return HQ_RC_NO_LOGGER;
  if (!(out->classArm = byName(service, kArm, {}))) return HQ_RC_NO_LOGGER;
  for (size_t s = 0; s < out->app.size(); ++s) {
    std::string_view path = kServerHatcherClass.methods[s].path;
    if (!(out->app[s] = byName(service, kApp, path))) return HQ_RC_NO_LOGGER;
    if (!(out->arm[s] = byName(service, kArm, path))) return HQ_RC_NO_LOGGER;
  }
  return HQ_OK;
}

uint64_t shtcArmStart(Logger* arm) {
  static std::atomic<uint64_t> handles{0};
  // With debug logging off no number is used up and 0 is returned. Real handles start at 1, so 0
  // stands for a start that was not logged.
  if (!hqLogGate(arm, LOG_DEBUG)) return 0;
  uint64_t handle = handles.fetch_add(1) + 1;
  HQ_LOG_MSG(arm, LOG_DEBUG, HQ_MSG_ARM_START, arm->leadingWord, &handle);
  return handle;
}

void shtcArmStop(Logger* arm, uint64_t handle) {
  HQ_LOG_MSG(arm, LOG_DEBUG, HQ_MSG_ARM_STOP, arm ? arm->leadingWord : 0, handle);
}

}  // namespace hq
