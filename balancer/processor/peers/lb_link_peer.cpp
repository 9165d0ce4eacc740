// Linking a peer to a cluster, as one of its children or as its parent: the peer gets the
// LoadBalance reference it is reached through, upgraded to the newest version it offers.
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/lifecycle/lb_admin_events.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_negotiation.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "hq/rux_remote.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// A peer's next contact after it was linked: the timer pings it only once this has passed.
constexpr uint64_t kLinkedPeerQuietMs = 60000;

// Case-sensitive order of names, unit by unit; a name that ends first sorts first.
bool nameBefore(const RuxString* a, const RuxString* b) {
  const uint32_t aLength = a ? a->units() : 0;
  const uint32_t bLength = b ? b->units() : 0;
  for (uint32_t i = 0; i < aLength && i < bLength; ++i)
    if (a->text()[i] != b->text()[i]) return uint16_t(a->text()[i]) < uint16_t(b->text()[i]);
  return aLength < bLength;
}

Status addChild(LbCluster* cluster, LbPeer* peer) {
  for (LbPeer* child : cluster->children)
    if (child == peer) return HQ_OK;  // linked again: only its reference is replaced
  int32_t at = 0;
  while (at < cluster->children.count && !nameBefore(peer->name, cluster->children[at]->name)) ++at;
  return cluster->children.insertAt(cluster->processor->pool, at, peer);
}

// The next version's reference in place of *remote when the peer offers it.
bool upgrade(CallCtx* ctx, RuxInterface** remote, const RuxUuid& iid) {
  RuxRemoteInterface* proxy = (*remote)->asRemote();
  RuxRemoteInterface* newer = nullptr;
  if (!proxy || proxy->query(ctx, iid, &newer, 0) != HQ_OK || !newer) return false;
  (*remote)->release(ctx, nullptr);
  *remote = newer;
  return true;
}

void takeReference(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote) {
  if (peer->lock) peer->lock->hqLockAcquire(1, 1);
  if (peer->remote) {
    peer->remote->release(ctx, nullptr);
  } else {
    cluster->activePeers.add(1);
    peer->connState.swap(peer->connState.get(), LB_PEER_CONNECTED);
  }
  peer->nextAttemptMs = lbNowMs() + kLinkedPeerQuietMs;
  uint32_t version = lbalgLoadBalanceVersion(remote);
  if (version == 0 && upgrade(ctx, &remote, kLbLoadBalanceV1)) version = 1;
  if (version == 1 && upgrade(ctx, &remote, kLbLoadBalanceV2)) version = 2;
  peer->remote = remote;
  peer->remoteVersion = version;
  if (peer->lock) peer->lock->hqLockRelease();
}

}  // namespace

Status lbClusterLinkPeerHeld(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote,
                             uint8_t isChild) {
  if (isChild) {
    if (Status status = addChild(cluster, peer)) {
      remote->release(ctx, nullptr);
      return status;
    }
    cluster->negotiatingPeer = nullptr;
  } else {
    cluster->negotiatingPeer = peer;
    cluster->parentPeer = peer;
    const LogicalServerDef* logical = cluster->definition;
    HQ_LOG_TEXT(cluster->processor->runtimeLogger, LOG_DEBUG, "Cluster %.*s (%.*s)'s parent peer is %.*s.",
                int(logical ? logical->nameLength : 0), logical ? logical->name : u"",
                int(cluster->id ? cluster->id->units() : 0), cluster->id ? cluster->id->text() : u"",
                int(peer->name ? peer->name->units() : 0), peer->name ? peer->name->text() : u"");
  }
  takeReference(cluster, ctx, peer, remote);
  return isChild ? lbClusterRegisterAdminHandler(cluster->processor, ctx, peer) : HQ_OK;
}

Status lbClusterLinkPeer(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote,
                         uint8_t isChild) {
  LbClusterLockHold hold(cluster, true);
  return lbClusterLinkPeerHeld(cluster, ctx, peer, remote, isChild);
}

Status lbClusterSetParent(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, RuxInterface* remote) {
  return lbClusterLinkPeer(cluster, ctx, peer, remote, 0);
}

}  // namespace hq
