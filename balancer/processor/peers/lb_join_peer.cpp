// lbClusterJoinPeer: one attempt to settle a cluster's parent through one peer, made by a start's
// join items and by the search for a new parent. LB_E_PEER_BUSY tells the caller that the
// cluster is settled: it has a parent, or this hatcher is its parent.
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void logParentHere(LbCluster* cluster) {
  HQ_LOG_TEXT(cluster->processor->runtimeLogger, LOG_DEBUG, "This is cluster %.*s (%.*s)'s parent peer.",
              lbClusterNameUnits(cluster), lbClusterName(cluster), lbTextUnits(cluster->id), lbTextOf(cluster->id));
}

// The local peer takes the parent role; a parent it had is forgotten, and the cluster's totals,
// which only a parent shows, are published again.
Status becomeParent(LbCluster* cluster, CallCtx* ctx, LbClusterLockHold* hold) {
  if (hold->taken()) {
    hold->release();
    hold->take(true);
  }
  LbPeer* former = cluster->parentPeer;
  cluster->parentPeer = nullptr;
  cluster->isParent = 1;
  logParentHere(cluster);
  hold->release();
  if (former) lbClusterPublishCounters(cluster, ctx);
  return LB_E_PEER_BUSY;
}

}  // namespace

Status lbClusterJoinPeer(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, uint8_t initial) {
  LbClusterLockHold hold(cluster, false);
  if (cluster->parentPeer || cluster->isParent) return LB_E_PEER_BUSY;
  bool local = peer == cluster->localPeer || peer->isLocal;
  if (!initial && local) return becomeParent(cluster, ctx, &hold);
  if (!local && peer->connState.get() == LB_PEER_CONNECTED) {
    HQ_LOG_TEXT(cluster->processor->runtimeLogger, LOG_DEBUG, "Cluster %.*s (%.*s)'s parent peer is %.*s.",
                lbClusterNameUnits(cluster), lbClusterName(cluster), lbTextUnits(cluster->id),
                lbTextOf(cluster->id), lbTextUnits(peer->name), lbTextOf(peer->name));
    return LB_E_PEER_BUSY;
  }
  if (peer == cluster->negotiatingPeer) return HQ_OK;
  if (cluster->children.count) {
    // Children joined this hatcher: it is their parent.
    logParentHere(cluster);
    return LB_E_PEER_BUSY;
  }
  hold.release();
  Status status = lbPeerConnect(peer, cluster);
  hold.take(false);
  if (status != HQ_OK) return cluster->parentPeer ? HQ_OK : status;
  if (cluster->parentPeer != peer && !cluster->isParent) return HQ_OK;
  cluster->joinDone.swap(0, 1);
  return LB_E_PEER_BUSY;
}

}  // namespace hq
