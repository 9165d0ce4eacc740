#include "runtime/clock/clock.h"

#include "runtime/frame/module_frame.h"

namespace hq {

namespace {

constexpr uint32_t kClockQueryFlags = 0x10800000;

// The query cannot fail in a way the callers could act on: a failed query reads as zero.
ClockRec readClock() {
  ClockRec clock{0, 0};
  if (hqKernel) hqKernel->hqSysQuery(HQ_SYSQ_CLOCK, &clock, kClockQueryFlags);
  return clock;
}

}  // namespace

double hqTimeNow(double* negatedSecond) {
  ClockRec clock = readClock();
  if (negatedSecond) *negatedSecond = -clock.second;
  return clock.first;
}

double hqTimeNowAdj() {
  ClockRec clock = readClock();
  return clock.first - clock.second;
}

}  // namespace hq
