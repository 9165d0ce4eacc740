// The loggers of the ServerHatcher class: the class's App and ARM loggers and, per method slot,
// "App.ServerHatcher.<interface>.<method>" and "Perf.ARM.Rux.ServerHatcher.<interface>.<method>".
#pragma once

#include "hatcher/class/server_hatcher_desc.h"
#include "runtime/classbind/class_loggers.h"

namespace hq {

using ShtcLoggers = RuxClassLoggers<48>;

// Fetches every logger in the class's order, stopping at the first the service does not give:
// then HQ_RC_NO_LOGGER.
inline Status shtcLoggersFetch(LoggerService* service, ShtcLoggers* out) {
  return ruxClassLoggersFetch(service, kServerHatcherClass, out);
}

}  // namespace hq
