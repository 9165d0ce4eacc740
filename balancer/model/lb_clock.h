// Times of the model in whole milliseconds. Local timers (idle deadlines, pending-client
// deadlines, retry times, waits) run on the monotonic reading, so a change of the wall clock
// neither fires nor holds them; a time that goes to another hatcher is converted where it is
// written.
#pragma once

#include <cstdint>

#include "runtime/clock/clock.h"

namespace hq {

inline uint64_t lbNowMs() {
  const double now = hqTimeNowAdj() * 1000.0;
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// The milliseconds from now until deadline, 0 when it has come.
inline uint64_t lbMsUntil(uint64_t deadline, uint64_t now) { return deadline > now ? deadline - now : 0; }

// A client's time left until deadline as of now, at least 1 ms: a client whose time is up still
// gets one look, and a bound of 0 would mean none.
inline uint32_t lbMsLeft(uint64_t deadline, uint64_t now) {
  const uint64_t left = lbMsUntil(deadline, now);
  if (left == 0) return 1;
  return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}
inline uint32_t lbMsLeft(uint64_t deadline) { return lbMsLeft(deadline, lbNowMs()); }

// The bound of a call to another hatcher for a client with this deadline: 0, the transport's
// own, for a client without one (deadline 0).
inline uint32_t lbCallMsLeft(uint64_t deadline) { return deadline ? lbMsLeft(deadline) : 0; }

// A local deadline as the realtime milliseconds another hatcher reads it in (INITINFO's FailedTO):
// the same distance from the realtime now. 0 (no deadline) stays 0.
inline uint64_t lbDeadlineToRealtimeMs(uint64_t deadline) {
  if (deadline == 0) return 0;
  double negatedAdjustment = 0;
  const double realtime = hqTimeNow(&negatedAdjustment) * 1000.0;
  const double monotonic = realtime + negatedAdjustment * 1000.0;
  const double converted = double(deadline) - monotonic + realtime;
  return converted > 1 ? static_cast<uint64_t>(converted) : 1;
}

// A realtime time from another hatcher as a local deadline; one already past is now. 0 stays 0.
inline uint64_t lbRealtimeToDeadlineMs(uint64_t realtimeMs) {
  if (realtimeMs == 0) return 0;
  double negatedAdjustment = 0;
  const double realtime = hqTimeNow(&negatedAdjustment) * 1000.0;
  const double monotonic = realtime + negatedAdjustment * 1000.0;
  const double converted = double(realtimeMs) > realtime ? double(realtimeMs) - realtime + monotonic : monotonic;
  return converted > 0 ? static_cast<uint64_t>(converted) : 0;
}

}  // namespace hq
