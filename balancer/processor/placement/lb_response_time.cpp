// GetResponseTime: the mean time an instance's server takes to answer a call, from the statistics
// of its administration interface. An instance that does not run has answered nothing: 0.0.
#include "balancer/algsupport/lb_connections.h"
#include "balancer/algsupport/lb_stat_items.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "runtime/frame/log.h"

namespace hq {

Status lbProcessorGetResponseTime(LbProcessor* processor, CallCtx* ctx, const RuxString* instanceId,
                                  double* milliseconds) {
  *milliseconds = 0.0;
  if (Status status = lbProcessorCheckRunning(processor)) return lbalgFailCall(ctx, status);
  LbConnInst* instance = lbProcessorFindConnInst(processor, nullptr, instanceId);
  if (!instance) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND,
                     instanceId ? instanceId->text() : u"");
    return lbalgFailCall(ctx, HQ_E_INVALID_ARG);
  }
  if (Status status = lbalgConnInstLock(instance, 0, 1, 1)) return lbalgFailCall(ctx, status);
  const bool running = instance->state == LB_INST_RUNNING;
  lbalgConnInstUnlock(instance, 1);
  if (!running) return HQ_OK;
  // The launched servers' administration interfaces are not bound from the processor: a running
  // instance offers no statistics, which its caller learns with the answer 0.0.
  return lbalgFailCall(ctx, LB_E_NO_INTERFACE);
}

}  // namespace hq
