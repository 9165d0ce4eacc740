// The loggers of a described class: the class's App and ARM loggers and, per method slot,
// "App.<Class>.<interface>.<method>" and "Perf.ARM.Rux.<Class>.<interface>.<method>" (the slot's
// path), fetched by name in that order: class App, class ARM, then App and ARM of each slot.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "hq/logger.h"
#include "hq/rux_class_desc.h"

namespace hq {

template <size_t N>
struct RuxClassLoggers {
  Logger* classApp = nullptr;
  Logger* classArm = nullptr;
  std::array<Logger*, N> app{};
  std::array<Logger*, N> arm{};
};

// Stops at the first logger the service does not give: then HQ_RC_NO_LOGGER. `app` and `arm`
// have one place per slot of `cls`.
Status ruxClassLoggersFetch(LoggerService* service, const RuxClassDesc& cls, Logger** classApp,
                            Logger** classArm, std::span<Logger*> app, std::span<Logger*> arm);

template <size_t N>
Status ruxClassLoggersFetch(LoggerService* service, const RuxClassDesc& cls,
                            RuxClassLoggers<N>* out) {
  return ruxClassLoggersFetch(service, cls, &out->classApp, &out->classArm, out->app, out->arm);
}

// The ARM start record of a call on its ARM logger (at DEBUG) and the handle its stop names; 0
// when the logger does not take DEBUG.
uint64_t ruxArmStart(Logger* arm);
void ruxArmStop(Logger* arm, uint64_t handle);

}  // namespace hq
