// HtcStartServer: a peer (the parent placing a client here) asks this hatcher to start one of its
// instances. The caller must be a peer of the instance's cluster.
#include <string>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lifecycle/lb_refresh_hold.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "runtime/frame/log.h"

namespace hq {

// Looks up the instance by id under a refresh hold, checks the caller against that instance's
// cluster, then starts its connection. The lookup must come first, since the cluster is reached
// only through the instance. *started is cleared on entry and becomes 1 only after the start
// succeeds, so every failure leaves it 0.
Status lbProcessorHtcStartServer(LbProcessor* processor, CallCtx* ctx, const RuxString* serverId,
                                 uint8_t* started) {
  *started = 0;
  // Without a call context there is no call to fail, so the bare status is returned.
  auto fail = [ctx](Status status) { return ctx ? lbalgFailCall(ctx, status) : status; };
  if (Status status = lbProcessorCheckRunning(processor)) return fail(status);
  LbRefreshHold walk(processor);
  if (Status status = walk.status()) return fail(status);
  LbConnInst* instance = lbProcessorFindConnInst(processor, nullptr, serverId);
  walk.release();
  if (!instance) {
    // A null serverId is logged as an empty name.
    const std::u16string id =
        serverId ? std::u16string(serverId->text(), serverId->units()) : std::u16string();
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, id.c_str());
    return fail(HQ_E_INVALID_ARG);
  }
  LbCluster* cluster = instance->endpoint->server->cluster;
  if (!lbCheckPeerCaller(processor, cluster, ctx)) return fail(SHTC_E_PEER_NOT_AUTHORIZED);
  // Start statuses go to the caller's own sink when it has one, otherwise to the processor's.
  if (Status status =
          lbalgStartConnection(processor, ctx && ctx->sink ? ctx->sink : processor->statusSink, instance))
    return fail(status);
  *started = 1;
  return HQ_OK;
}

}  // namespace hq
