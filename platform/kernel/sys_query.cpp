#include "platform/kernel/sys_query.h"

#include <ctime>

#include "hq/kernel.h"

namespace hq {
namespace {

double seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

// The clock: first is wall time for stamps; first - second is the monotonic clock, so differences
// of it never go backwards when the wall clock is stepped.
// The trap word is always 0: a fault inside a call is not turned into a status on this platform;
// it ends the process.
Status sysQuery(uint32_t selector, void* out, uint32_t) {
  if (!out) return HQ_E_INVALID_ARG;
  switch (selector) {
    case HQ_SYSQ_CLOCK: {
      double monotonic = seconds(CLOCK_MONOTONIC);
      double realtime = seconds(CLOCK_REALTIME);
      *static_cast<ClockRec*>(out) = ClockRec{realtime, realtime - monotonic};
      return HQ_OK;
    }
    case HQ_SYSQ_TRAP:
      *static_cast<uint32_t*>(out) = 0;
      return HQ_OK;
    default:
      return HQ_E_SYSQ_UNKNOWN;
  }
}

}  // namespace hq
