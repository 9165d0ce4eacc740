// How long anything that waits for a launched server waits: the definition's launch time-out, or
// one bound for the whole hatcher when the definition names none (0). Such waits hold a thread,
// and often the configuration lock shared, so none of them may last without end.
#pragma once

#include <cstdint>

#include "hatcher/config/server_def.h"

namespace hq {

inline constexpr uint32_t SHTC_LAUNCH_TIME_OUT_BOUND_MS = 60000;

// The wait in milliseconds, never negative: a time-out above what a wait takes is cut to that,
// so it cannot turn into a wait without limit.
inline int32_t shtcLaunchTimeOutMs(const ServerDef* def) {
  uint32_t ms = def && def->launchTimeoutMs ? def->launchTimeoutMs : SHTC_LAUNCH_TIME_OUT_BOUND_MS;
  return ms > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// True when a wait of this definition runs to the bound rather than to a time-out of its own.
inline bool shtcLaunchTimeOutBounded(const ServerDef* def) { return !def || def->launchTimeoutMs == 0; }

}  // namespace hq
