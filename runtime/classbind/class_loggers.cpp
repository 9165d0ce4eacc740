/*
 * Fetches a class's loggers by name and writes the paired start and stop records of a call. Names
 * are put together from a prefix, the class name and, for a slot, its path, then looked up one at
 * a time. The start record yields the handle that the caller must pass on to the stop.
 */
#include "runtime/classbind/class_loggers.h"

#include <atomic>
#include <string>
#include <string_view>

#include "runtime/frame/log.h"

namespace hq {
namespace {

Logger* byName(LoggerService* service, std::string_view prefix, std::string_view name,
               std::string_view path) {
  std::u16string full(prefix.begin(), prefix.end());
  full.append(name.begin(), name.end());
  if (!path.empty()) full += u'.';
  full.append(path.begin(), path.end());
  return service->hqLoggerByName(full.data(), static_cast<uint32_t>(full.size()));
}

}  // namespace

// Loggers found before a failed lookup stay in the outputs, so after HQ_RC_NO_LOGGER the set may
// be partly filled.
Status ruxClassLoggersFetch(LoggerService* service, const RuxClassDesc& cls, Logger** classApp,
                            Logger** classArm, std::span<Logger*> app, std::span<Logger*> arm) {
  constexpr std::string_view kApp = "App.";
  constexpr std::string_view kArm = "Perf.ARM.Rux.";
  if (!(*classApp = byName(service, kApp, cls.name, {}))) return HQ_RC_NO_LOGGER;
  if (!(*classArm = byName(service, kArm, cls.name, {}))) return HQ_RC_NO_LOGGER;
  for (size_t s = 0; s < cls.methods.size() && s < app.size() && s < arm.size(); ++s) {
    std::string_view path = cls.methods[s].path;
    if (!(app[s] = byName(service, kApp, cls.name, path))) return HQ_RC_NO_LOGGER;
    if (!(arm[s] = byName(service, kArm, cls.name, path))) return HQ_RC_NO_LOGGER;
  }
  return HQ_OK;
}

uint64_t ruxArmStart(Logger* arm) {
  static std::atomic<uint64_t> handles{0};
  if (!hqLogGate(arm, LOG_DEBUG)) return 0;
  // Counting from 1 leaves 0 free to mean that no start was written.
  uint64_t handle = handles.fetch_add(1) + 1;
  HQ_LOG_MSG(arm, LOG_DEBUG, HQ_MSG_ARM_START, arm->leadingWord, &handle);
  return handle;
}

void ruxArmStop(Logger* arm, uint64_t handle) {
  HQ_LOG_MSG(arm, LOG_DEBUG, HQ_MSG_ARM_STOP, arm ? arm->leadingWord : 0, handle);
}

}  // namespace hq
