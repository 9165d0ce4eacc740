// lbPeerConnect: this hatcher reaches one remote peer of a cluster, takes it as its parent and
// negotiates with it. The peer is bound with the cluster's login (over TLS, the transport's rule),
// and the interface this hatcher hands the peer is its own LoadBalance, so the peer can call back.
#include <algorithm>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_credentials.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hq/rux.h"
#include "hq/rux_remote.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

void logNoInterface(LbProcessor* processor, LbCluster* cluster, LbPeer* peer) {
  char16_t uri[LB_NAME_MAX + 1] = {};
  char16_t name[LB_NAME_MAX + 1] = {};
  char16_t id[LB_NAME_MAX + 1] = {};
  auto fill = [](char16_t* out, const char16_t* text, uint64_t length) {
    uint64_t units = text ? (length < LB_NAME_MAX ? length : LB_NAME_MAX) : 0;
    for (uint64_t i = 0; i < units; ++i) out[i] = text[i];
  };
  fill(uri, peer->uri.text, peer->uri.length);
  fill(name, lbClusterName(cluster), uint64_t(lbClusterNameUnits(cluster)));
  fill(id, lbTextOf(cluster->id), uint64_t(lbTextUnits(cluster->id)));
  HQ_LOG_MSG(processor->runtimeLogger, LOG_INFO, LB_MSG_NO_INTERFACE, uri, name, id);
}

// The peer's LoadBalance object: bound by its URI, then asked for the interface the cluster's
// peers speak (the later versions are reached when the peer is linked).
Status bindPeer(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, LbPeer* peer,
                const LbPeerCredentials& credentials, RuxInterface** out) {
  *out = nullptr;
  RuxBindOptions options;
  options.served = processor->adminObject;
  // A peer that does not answer as a working hatcher does (nor within the health check's bound)
  // is as good as gone: the search for a new parent, which may run on a client's thread, passes a
  // hung one over within that short bound.
  options.timeoutMs = std::min(processor->repairTimeout * 1000, LB_PEER_ANSWER_MS);
  RuxRemoteInterface* bound = nullptr;
  Status status = ctx->ctxOps->bindUri(ctx, peer->uri.text, uint32_t(peer->uri.length), credentials.text,
                                       credentials.length, &options, &bound);
  if (status != HQ_OK || !bound) return status != HQ_OK ? status : LB_E_NO_INTERFACE;
  const RuxUuid& iid = cluster->peerObject == LB_PEER_OBJECT_SERVER ? kLbLoadBalanceV1 : kLbLoadBalanceV0;
  RuxRemoteInterface* loadBalance = nullptr;
  status = bound->query(ctx, iid, &loadBalance, options.timeoutMs);
  bound->release(ctx, nullptr);
  if (status != HQ_OK || !loadBalance) return status != HQ_OK ? status : LB_E_NO_INTERFACE;
  *out = loadBalance;
  return HQ_OK;
}

// A remote instance of a peer that joined is in service again (a server's peer runs it).
void reviveInstances(LbCluster* cluster, LbPeer* peer) {
  uint32_t revived = cluster->peerObject == LB_PEER_OBJECT_SERVER ? LB_INST_RUNNING : LB_INST_IDLE;
  for (LbListNode* node = peer->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (!instance || lbalgConnInstLock(instance, 1, 1, 0) != HQ_OK) continue;
    if (instance->state == LB_INST_REMOTE) instance->state = revived;
    lbalgConnInstUnlock(instance, 0);
  }
}

// Takes the peer as parent and negotiates; the cluster lock is held by this task.
Status joinStep(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster, LbPeer* peer,
                RuxInterface* loadBalance) {
  Status status = lbClusterSetParent(cluster, ctx, peer, loadBalance);
  if (status != HQ_OK) {
    if (peer->remote != loadBalance) loadBalance->release(ctx, nullptr);
    return status;
  }
  status = lbClusterNegotiate(processor, cluster);
  if (status != HQ_OK) return status;
  reviveInstances(cluster, peer);
  // A negotiation that leaves no parent recorded gave this hatcher the role (an empty redirect,
  // one naming no peer of the cluster, or the conflict rule): it is settled as the parent, so its
  // start does not wait for joins that have nothing left to do.
  if (!cluster->parentPeer && !cluster->isParent)
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "This is cluster %.*s (%.*s)'s parent peer.",
                lbClusterNameUnits(cluster), lbClusterName(cluster), lbTextUnits(cluster->id),
                lbTextOf(cluster->id));
  cluster->isParent = 1;
  return HQ_OK;
}

}  // namespace

Status lbPeerConnect(LbPeer* peer, LbCluster* cluster) {
  LbProcessor* processor = cluster->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  if (peer->isLocal || peer == cluster->localPeer) return LB_E_PEER_LIST_918;
  if (!peer->uri.text || !peer->uri.length) return LB_E_PEER_LIST_919;
  LbPeerCredentials credentials(processor);
  if (Status status = lbPeerBuildCredentials(processor, ctx, cluster, &credentials)) return status;

  RuxInterface* loadBalance = nullptr;
  if (bindPeer(processor, ctx, cluster, peer, credentials, &loadBalance) != HQ_OK) {
    logNoInterface(processor, cluster, peer);
    return LB_E_NO_INTERFACE;
  }
  LbClusterLockHold hold(cluster, true);
  if (cluster->isParent) {
    // Settled meanwhile (another join of the same cluster): this binding is not needed.
    if (!(peer == cluster->parentPeer && peer->remote == loadBalance)) loadBalance->release(ctx, nullptr);
    return HQ_OK;
  }
  return joinStep(processor, ctx, cluster, peer, loadBalance);
}

}  // namespace hq
