// The LoadBalance methods: each hands its arguments to the load-balancing processor of the
// current configuration while holding the configuration lock shared, so the processor cannot be
// torn down under the call; a refresh that holds the lock makes the call fail at once instead of
// waiting. The processor's status comes back unchanged.
#include "hatcher/core/balancing/lb_forwarders.h"

#include <algorithm>

#include "balancer/processor/lb_processor.h"
#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/balancing/grid_redirect_launch.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The configuration lock held shared for one forwarded call and the processor found under it.
class ProcessorCall {
 public:
  ProcessorCall(Component* component, CallCtx* ctx) : ctx_(ctx), state_(component->state) {
    held_ = state_ && state_->configLock->hqLockAcquire(0, 0) == HQ_OK;
    if (!held_ || !state_->config) {
      if (state_) hqSinkPostMsg(state_->sink, HQ_SEV_ERROR, SHTC_E_SERVER_UNKNOWN);
      refusal_ = refuse(SHTC_E_SERVER_UNKNOWN);
    } else if (!(processor_ = state_->config->processor)) {
      refusal_ = postAndRefuse(SHTC_E_NO_LB_PROCESSOR);
    }
  }
  ~ProcessorCall() {
    if (held_) state_->configLock->hqLockRelease();
  }
  ProcessorCall(const ProcessorCall&) = delete;
  ProcessorCall& operator=(const ProcessorCall&) = delete;

  // Null when the call was refused; refusal() is then what the method answers.
  LbProcessor* processor() const { return processor_; }
  Status refusal() const { return refusal_; }

  Status postAndRefuse(Status code) {
    hqSinkPostMsg(shtcCallSink(ctx_, state_), HQ_SEV_ERROR, code);
    return refuse(code);
  }

 private:
  Status refuse(Status code) {
    refusal_ = shtcFailCall(ctx_, code);
    return refusal_;
  }

  CallCtx* ctx_;
  HatcherState* state_;
  bool held_ = false;
  LbProcessor* processor_ = nullptr;
  Status refusal_ = HQ_OK;
};

template <class Forward>
Status forward(Component* component, CallCtx* ctx, Forward call) {
  ProcessorCall held(component, ctx);
  return held.processor() ? call(held.processor()) : held.refusal();
}

// The two methods kept for later versions of the peers: refused whenever a processor runs.
Status reserved(Component* component, CallCtx* ctx) {
  ProcessorCall held(component, ctx);
  return held.processor() ? held.postAndRefuse(HQ_E_NOT_SUPPORTED) : held.refusal();
}

// A copy of the id the processor keeps; a runtime failure is answered as the runtime gave it.
Status copyId(CallCtx* ctx, const RuxString* id, RuxString** out) {
  uint32_t units = id ? id->units() : 0;
  RuxString* copy = nullptr;
  if (Status status = ctx->ctxOps->newString(ctx, 1, units, &copy)) return status;
  if (units) std::copy_n(id->text(), units, copy->text());
  *out = copy;
  return HQ_OK;
}

}  // namespace

Status shtcLbAddLoadBalancer(Component* component, CallCtx* ctx, RuxInterface* pILoadBalance) {
  return forward(component, ctx,
                 [&](LbProcessor* p) { return p->addLoadBalancer(ctx, nullptr, pILoadBalance); });
}

Status shtcLbAddClusterLoadBalancer(Component* component, CallCtx* ctx, RuxString* clusterID,
                                    RuxInterface* pILoadBalance) {
  return forward(component, ctx,
                 [&](LbProcessor* p) { return p->addLoadBalancer(ctx, clusterID, pILoadBalance); });
}

Status shtcLbServerChanged(Component* component, CallCtx* ctx, RuxString* xmlInfo) {
  return forward(component, ctx, [&](LbProcessor* p) { return p->serverChanged(ctx, xmlInfo); });
}

Status shtcLbGetServerProperties(Component* component, CallCtx* ctx, RuxString**) {
  return reserved(component, ctx);
}

Status shtcLbInfoChanged(Component* component, CallCtx* ctx, RuxString*, int32_t, RuxString*) {
  return reserved(component, ctx);
}

Status shtcLbPing(Component* component, CallCtx* ctx, RuxString* hatcherID) {
  return forward(component, ctx, [&](LbProcessor* p) { return p->ping(ctx, hatcherID); });
}

Status shtcLbGetLoadBalanceId(Component* component, CallCtx* ctx, RuxString** LoadBalanceID) {
  return forward(component, ctx,
                 [&](LbProcessor* p) { return copyId(ctx, p->loadBalanceId, LoadBalanceID); });
}

Status shtcLbHtcStartServer(Component* component, CallCtx* ctx, RuxString* serverID, int32_t,
                            uint8_t* active, RuxUuid* srvuuid) {
  return forward(component, ctx,
                 [&](LbProcessor* p) { return p->htcStartServer(ctx, serverID, active, srvuuid); });
}

Status shtcLbGetResponseTime(Component* component, CallCtx* ctx, RuxString* connID, double* respTime) {
  return forward(component, ctx,
                 [&](LbProcessor* p) { return p->getResponseTime(ctx, connID, respTime); });
}

Status shtcLbGetRedirectInstance(Component* component, CallCtx* ctx, RuxString* clusterID,
                                 RuxArray* available, RuxString** serverID, RuxString** hostname,
                                 int32_t* port) {
  return forward(component, ctx, [&](LbProcessor* p) {
    Status status = p->getRedirectInstance(ctx, clusterID, available, serverID, hostname, port);
    return status == HQ_OK ? shtcLbGridRedirectLaunch(component->state, ctx, *serverID, hostname, port) : status;
  });
}

Status shtcLbGetListenPort(Component* component, CallCtx* ctx, RuxString* instID, int32_t* retval) {
  return forward(component, ctx, [&](LbProcessor* p) { return p->getListenPort(ctx, instID, retval); });
}

Status shtcLbGetRedirectInstanceByResource(Component* component, CallCtx* ctx, RuxString* clusterID,
                                           RuxString* resource, RuxArray* available, RuxString** serverID,
                                           RuxString** hostname, int32_t* port) {
  return forward(component, ctx, [&](LbProcessor* p) {
    Status status = p->getRedirectInstanceByResource(ctx, clusterID, resource, available, serverID, hostname, port);
    return status == HQ_OK ? shtcLbGridRedirectLaunch(component->state, ctx, *serverID, hostname, port) : status;
  });
}

}  // namespace hq
