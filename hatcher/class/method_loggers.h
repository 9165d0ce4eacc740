// The loggers of the ServerHatcher class: the class's App and ARM loggers and, per method slot,
// "App.ServerHatcher.<interface>.<method>" and "Perf.ARM.Rux.ServerHatcher.<interface>.<method>".
#pragma once

#include <array>

#include "hq/logger.h"

namespace hq {

struct ShtcLoggers {
  Logger* classApp = nullptr;
  Logger* classArm = nullptr;
  std::array<Logger*, 48> app{};
  std::array<Logger*, 48> arm{};
};

// Fetches every logger in the class's order, stopping at the first the service does not give:
// then HQ_RC_NO_LOGGER.
Status shtcLoggersFetch(LoggerService* service, ShtcLoggers* out);

// The ARM start record of a call on its ARM logger (at DEBUG) and the handle its stop names; 0
// when the logger does not take DEBUG.
uint64_t shtcArmStart(Logger* arm);
void shtcArmStop(Logger* arm, uint64_t handle);

}  // namespace hq
