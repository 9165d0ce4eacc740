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

}  // namespace hq
