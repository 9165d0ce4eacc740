// "TimerThread": it lives from the module entry to destroy. The timer passes (instance timers,
// peer reconnects, the health check) are not run yet; the thread only answers its wake event.
#include <atomic>

#include "balancer/processor/lb_processor_impl.h"
#include "hq/host_event.h"
#include "hq/host_task.h"
#include "hq/kernel.h"

namespace hq {

void lbTimerThread(void* argument) {
  auto* processor = static_cast<LbProcessorImpl*>(static_cast<LbProcessor*>(argument));
  HostTask* task = processor->kernel->hqTaskCurrent();
  if (!task) task = processor->kernel->defaultTask();
  HostEvent* wake = processor->timerWakeEvent;
  // Destroy sets `destroying` before it posts the wake event, and the event is reset before the
  // flag is read, so a post is never lost between the two.
  while (!std::atomic_ref<uint8_t>(processor->destroying).load()) {
    task->hqTaskWait(1, &wake, nullptr, 1, -1);
    wake->hqEventReset();
  }
}

}  // namespace hq
