// The LoadBalance entries and the run-time add of a cluster. The peer protocol and the run-time add
// come later: while the processor runs they answer HQ_E_NOT_SUPPORTED, otherwise the status of the
// state, as they will then.
#include "balancer/processor/lb_placement_entries.h"
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/lb_state.h"
#include "hq/rux.h"

namespace hq {
namespace {

// Shared answer of the entries without an implementation. The state is checked first, so a
// processor that is not running reports that status and only a running one reports
// HQ_E_NOT_SUPPORTED.
Status notYet(LbProcessor* processor, CallCtx* ctx) {
  Status status = lbProcessorCheckRunning(processor);
  if (status == HQ_OK) status = HQ_E_NOT_SUPPORTED;
  // The status goes through the call context when there is one that can record failures; otherwise
  // it is returned as it is.
  return ctx && ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
}

}  // namespace

// There is no call context on this path, so null is passed and the bare status comes back.
Status LbProcessorImpl::lbProcessorAddCluster(StatusSink*, LogicalServerDef*) {
  return notYet(this, nullptr);
}

Status LbProcessorImpl::addLoadBalancer(CallCtx* ctx, const RuxString*, RuxInterface*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::ping(CallCtx* ctx, const RuxString* hatcherId) {
  return lbProcessorPing(this, ctx, hatcherId);
}

Status LbProcessorImpl::serverChanged(CallCtx* ctx, const RuxString*) { return notYet(this, ctx); }

// The output locations are left unwritten, so a caller must look at the status before reading
// them.
Status LbProcessorImpl::htcStartServer(CallCtx* ctx, const RuxString*, uint8_t*, RuxUuid*) {
  return notYet(this, ctx);
}

Status LbProcessorImpl::getResponseTime(CallCtx* ctx, const RuxString* connectionId,
                                        double* responseTime) {
  return lbProcessorGetResponseTime(this, ctx, connectionId, responseTime);
}

// Shares its implementation with the by-resource entry; the null stands for a request that names
// no resource.
Status LbProcessorImpl::getRedirectInstance(CallCtx* ctx, const RuxString* clusterId,
                                            RuxArray* available, RuxString** serverId,
                                            RuxString** hostName, int32_t* port) {
  return lbProcessorGetRedirectInstance(this, ctx, clusterId, nullptr, available, serverId, hostName,
                                        port);
}

Status LbProcessorImpl::getListenPort(CallCtx* ctx, const RuxString* instanceId, int32_t* port) {
  return lbProcessorGetListenPort(this, ctx, instanceId, port);
}

// Same path as getRedirectInstance, with the caller's resource passed along, so a change to the
// shared routine affects both entries.
Status LbProcessorImpl::getRedirectInstanceByResource(CallCtx* ctx, const RuxString* clusterId,
                                                      const RuxString* resource, RuxArray* available,
                                                      RuxString** serverId, RuxString** hostName,
                                                      int32_t* port) {
  return lbProcessorGetRedirectInstance(this, ctx, clusterId, resource, available, serverId,
                                        hostName, port);
}

}  // namespace hq
