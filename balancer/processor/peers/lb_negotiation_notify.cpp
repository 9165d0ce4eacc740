// The CONNECT notice: the object the core gave the processor for peer events learns that the
// local peer is now linked with a remote one, and whether that one is the parent.
#include "balancer/processor/peers/lb_negotiation.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_server_instances.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

Status tellSink(LbCluster* cluster, CallCtx* ctx, LbPeerNode* node) {
  HQ_LOG_TEXT(cluster->processor->runtimeLogger, LOG_DEBUG,
              "Making CONNECT call to local peer for remote peer %.*s", int(node->peerId.length),
              node->peerId.text ? node->peerId.text : u"");
  Status status = cluster->peerSink->connect(ctx, node);
  if (status == HQ_OK) cluster->peerSinkCalls.add(1);
  lbPeerNodeDestroy(node);
  return status;
}

}  // namespace

Status lbClusterNotifySink(LbCluster* cluster, CallCtx* ctx, LbPeer* peer) {
  if (!cluster->peerSink) return HQ_OK;
  LbPeerNode* node = nullptr;
  if (Status status = lbPeerNodeCreate(cluster, peer, &node)) return status;
  return tellSink(cluster, ctx, node);
}

Status lbClusterNotifyConnect(LbCluster* cluster, CallCtx* ctx, LbPeer* peer) {
  if (!cluster->peerSink) return HQ_OK;
  LbPeerNode* node = nullptr;
  {
    // The node is a copy: the sink is told with no cluster lock held.
    LbSharedClusterLock lock(cluster);
    if (Status status = lock.status()) return status;
    if (Status status = lbPeerNodeCreate(cluster, peer, &node)) return status;
  }
  return tellSink(cluster, ctx, node);
}

}  // namespace hq
