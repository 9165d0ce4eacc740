// The LoadBalance entries and the run-time add of a cluster. Placement, the peer protocol and the
// run-time add come later: while the processor runs they answer HQ_E_NOT_SUPPORTED, otherwise the
// status of the state, as they will then.
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/lb_state.h"
#include "hq/rux.h"

namespace hq {
namespace {

Status notYet(LbProcessor* processor, CallCtx* ctx) {
  Status status = lbProcessorCheckRunning(processor);
  if (status == HQ_OK) status = HQ_E_NOT_SUPPORTED;
  return ctx && ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
}

}  // namespace

Status LbProcessorImpl::lbProcessorAddCluster(StatusSink*, LogicalServerDef*) {
  return notYet(this, nullptr);
}

Status LbProcessorImpl::addLoadBalancer(CallCtx* ctx, const RuxString*, RuxInterface*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::ping(CallCtx* ctx, const RuxString*) { return notYet(this, ctx); }

Status LbProcessorImpl::serverChanged(CallCtx* ctx, const RuxString*) { return notYet(this, ctx); }

Status LbProcessorImpl::htcStartServer(CallCtx* ctx, const RuxString*, uint8_t*, RuxUuid*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::getResponseTime(CallCtx* ctx, const RuxString*, double*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::getRedirectInstance(CallCtx* ctx, const RuxString*, RuxArray*, RuxString**,
                                            RuxString**, int32_t*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::getListenPort(CallCtx* ctx, const RuxString*, int32_t*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::getRedirectInstanceByResource(CallCtx* ctx, const RuxString*,
                                                      const RuxString*, RuxArray*, RuxString**,
                                                      RuxString**, int32_t*) {
  return notYet(this, ctx);
}

}  // namespace hq
