// "TimerThread": it lives from the module entry to destroy, sleeps until the nearest armed timer
// of the model or until someone arms or shortens one (the wake event), and then walks the
// clusters. While a stop is requested it sleeps without limit.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "balancer/model/lb_clock.h"
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/timers/lb_timers.h"
#include "hq/host_event.h"
#include "hq/host_task.h"
#include "hq/kernel.h"

namespace hq {
namespace {

// The kernel's wait takes 32-bit milliseconds, -1 waiting without limit.
int32_t waitArgument(uint64_t waitMs) {
  if (waitMs >= 0xFFFFFFFFu) return -1;
  return int32_t(std::min<uint64_t>(waitMs, INT32_MAX));
}

}  // namespace

void lbTimerThread(void* argument) {
  auto* processor = static_cast<LbProcessorImpl*>(static_cast<LbProcessor*>(argument));
  HostTask* task = processor->kernel->hqTaskCurrent();
  if (!task) task = processor->kernel->defaultTask();
  HostEvent* wake = processor->timerWakeEvent;
  LbSelfTest selfTest;
  if (lbReadSelfTest(processor, processor->kernel, &selfTest) != HQ_OK) return;
  // The first reset comes one period after the thread started.
  uint64_t nextResetMs = lbNowMs() + selfTest.periodMs;
  uint64_t waitMs = LB_WAIT_NONE;
  for (;;) {
    if (waitMs != 0) task->hqTaskWait(1, &wake, nullptr, 1, waitArgument(waitMs));
    // The event is reset before the flags are read, so a post made after they were read is
    // never lost: it wakes the next wait.
    wake->hqEventReset();
    if (std::atomic_ref<uint8_t>(processor->destroying).load()) return;
    if (std::atomic_ref<uint8_t>(processor->stopRequested).load()) {
      waitMs = LB_WAIT_NONE;
      continue;
    }
    waitMs = lbTimerWalk(processor, selfTest, &nextResetMs);
  }
}

}  // namespace hq
