// The LoadBalance entries: each hands its caller's arguments to the processor's routine.
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hq/rux.h"

namespace hq {

// The entries on this interface hold no state and make no checks. Each passes the processor as the
// first argument and returns the routine's status unchanged, so a change of behaviour belongs in
// the routine it calls.
Status LbProcessorImpl::addLoadBalancer(CallCtx* ctx, const RuxString* clusterId,
                                        RuxInterface* loadBalance) {
  return lbProcessorAddLoadBalancer(this, ctx, clusterId, loadBalance);
}

Status LbProcessorImpl::ping(CallCtx* ctx, const RuxString* hatcherId) {
  return lbProcessorPing(this, ctx, hatcherId);
}

Status LbProcessorImpl::serverChanged(CallCtx* ctx, const RuxString* xml) {
  return lbProcessorServerChanged(this, ctx, xml);
}

// The port and the server's UUID of the LoadBalance method are not the processor's to use.
Status LbProcessorImpl::htcStartServer(CallCtx* ctx, const RuxString* serverId, uint8_t* active, RuxUuid*) {
  return lbProcessorHtcStartServer(this, ctx, serverId, active);
}

Status LbProcessorImpl::getResponseTime(CallCtx* ctx, const RuxString* connectionId,
                                        double* responseTime) {
  return lbProcessorGetResponseTime(this, ctx, connectionId, responseTime);
}

Status LbProcessorImpl::getRedirectInstance(CallCtx* ctx, const RuxString* clusterId,
                                            RuxArray* available, RuxString** serverId,
                                            RuxString** hostName, int32_t* port) {
  // The null stands for the resource: this entry chooses by cluster alone, while
  // getRedirectInstanceByResource gives the same routine a resource. A change to that routine
  // reaches both.
  return lbProcessorGetRedirectInstance(this, ctx, clusterId, nullptr, available, serverId, hostName,
                                        port);
}

Status LbProcessorImpl::getListenPort(CallCtx* ctx, const RuxString* instanceId, int32_t* port) {
  // A placement may ask this in process while its thread holds a cluster or instance lock, so
  // nothing on this path may wait for the refresh lock, which comes before those locks.
  return lbProcessorGetListenPort(this, ctx, instanceId, port);
}

Status LbProcessorImpl::getRedirectInstanceByResource(CallCtx* ctx, const RuxString* clusterId,
                                                      const RuxString* resource, RuxArray* available,
                                                      RuxString** serverId, RuxString** hostName,
                                                      int32_t* port) {
  // The resource is forwarded as it came; a null one would make this the same call as
  // getRedirectInstance.
  return lbProcessorGetRedirectInstance(this, ctx, clusterId, resource, available, serverId,
                                        hostName, port);
}

}  // namespace hq
