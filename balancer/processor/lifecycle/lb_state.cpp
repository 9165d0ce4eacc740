/*
 * Answers whether the processor is in an expected state: the running check goes through the
 * general one, which reads the state under the lock and turns a mismatch into that state's status.
 */
#include "balancer/processor/lifecycle/lb_state.h"

#include "balancer/processor/lb_processor.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {

Status lbProcessorStateStatus(uint32_t state) {
  switch (state) {
    case LB_STATE_RUNNING:
      return LB_E_STATE_RUNNING;
    case 2:
      return LB_E_STATE_2;
    case LB_STATE_STOPPED:
      return LB_E_STATE_STOPPED;
    case LB_STATE_STOPPING:
      return LB_E_STATE_STOPPING;
    default:
      return LB_E_STATE_OTHER;
  }
}

Status lbProcessorCheckState(LbProcessor* processor, uint32_t expected) {
  if (processor->stateLock->hqLockAcquire(0, 0) != HQ_OK) return LB_E_STATE_STOPPED;
  uint32_t state = processor->state;
  // The answer is a snapshot: the state may change once the lock is let go, so lbProcessorStop
  // tests it again under its own hold.
  processor->stateLock->hqLockRelease();
  return state == expected ? HQ_OK : lbProcessorStateStatus(state);
}

Status lbProcessorCheckRunning(LbProcessor* processor) {
  Status status = lbProcessorCheckState(processor, LB_STATE_RUNNING);
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
  return status;
}

}  // namespace hq
