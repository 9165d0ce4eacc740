// lbClusterDropParent: the cluster gives up its parent (the parent's item goes, the cluster's
// totals come back) and looks for a new one: the given peer, or every peer in name order, the
// local peer among them making this hatcher the parent.
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void forgetParent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster) {
  LbClusterLockHold hold(cluster, true);
  if (!cluster->parentPeer) return;
  cluster->isParent = 0;
  // "LoadBalancingParent" shows a child's parent; the totals are shown by a parent only.
  lbalgWithdrawItem(processor, ctx, LB_ITEM_INFORMATION, &cluster->infoItem, true);
  lbClusterPublishCounters(cluster, ctx);
  cluster->parentPeer = nullptr;
}

// The result of one candidate: true when the search ends with *status.
bool tryCandidate(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, LbPeer* candidate,
                  Status* status) {
  auto state = uint32_t(candidate->availability.get());
  if (state != 0) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Skipping connection attempt to peer %.*s due to current state %u.",
                lbTextUnits(candidate->name), lbTextOf(candidate->name), state);
    return false;
  }
  *status = lbClusterJoinPeer(cluster, ctx, candidate, 0);
  if (*status == LB_E_PEER_BUSY) {
    *status = HQ_OK;
    return true;
  }
  return *status != HQ_OK && *status != LB_E_NO_INTERFACE;
}

}  // namespace

Status lbClusterDropParent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, LbPeer* peer,
                           const LbPeer* lost) {
  if (cluster->parentPeer) forgetParent(processor, ctx, cluster);
  if (peer && peer == cluster->localPeer) return HQ_OK;
  Status status = HQ_OK;
  if (peer) {
    tryCandidate(processor, ctx, cluster, peer, &status);
    return status;
  }
  for (int32_t i = 0; i < cluster->peers.count; ++i)
    if (cluster->peers[i] != lost && tryCandidate(processor, ctx, cluster, cluster->peers[i], &status)) break;
  return status;
}

}  // namespace hq
