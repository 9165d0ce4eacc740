// How long anything that waits for a launched server waits: the definition's launch time-out, or
// one bound for the whole hatcher when the definition names none (0). Such waits hold a thread,
// and often the configuration lock shared, so none of them may last without end.
#pragma once

#include <cstdint>

#include "balancer/model/lb_clock.h"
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

// The wait for the server of a client whose time is up at deadline (lbNowMs; 0: none): the
// launch time-out, cut to the client's time left, at least 1 ms.
inline int32_t shtcLaunchWaitMs(const ServerDef* def, uint64_t deadline) {
  const int32_t bound = shtcLaunchTimeOutMs(def);
  if (!deadline) return bound;
  const uint64_t left = lbMsUntil(deadline, lbNowMs());
  if (left >= uint64_t(bound)) return bound;
  return left ? int32_t(left) : 1;
}

}  // namespace hq
