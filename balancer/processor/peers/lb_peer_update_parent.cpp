// NEWPARENT: the sender names the peer that is parent from now on, or (without Data) says it
// leaves. A child told that it is the new parent itself lets its parent go at once; otherwise the
// sender is let go on the worker pool, once (its connection state moves from connected only once).
#include <cstdint>

#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "balancer/processor/placement/lb_server_instances.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

LbPeer* currentParent(LbCluster* cluster) {
  LbSharedClusterLock lock(cluster);
  return lock.status() == HQ_OK ? cluster->parentPeer.load() : nullptr;
}

Status disconnectSender(LbPeerUpdate* update, LbPeer* next) {
  const RuxString* sender = update->message->peerId;
  if (!sender) return HQ_OK;
  LbProcessor* processor = update->processor;
  for (LbPeer* peer : update->cluster->peers) {
    if (!lbTextEqualNoCase(peer->name, sender) && !lbTextEqualNoCase(peer->publishedName, sender)) continue;
    // Leaving, not yet disconnected: the queued disconnect still has its reference, counts and
    // instances to let go.
    if (!peer->connState.swap(LB_PEER_CONNECTED, LB_PEER_LEAVING)) continue;
    LbWorkItem item;
    item.kind = LB_WORK_DISCONNECT;
    item.peer = peer;
    item.argument = reinterpret_cast<uintptr_t>(next);
    if (peer->lock) peer->lock->hqLockAcquire(1, 1);
    Status status = lbQueueWork(processor, processor->statusSink, update->cluster, item);
    if (peer->lock) peer->lock->hqLockRelease();
    if (status == HQ_E_NOMEM) HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, HQ_E_NOMEM);
    return status;
  }
  return HQ_OK;
}

}  // namespace

Status lbPeerUpdateNewParent(LbPeerUpdate* update) {
  LbCluster* cluster = update->cluster;
  LbText name;
  LbPeer* next = nullptr;
  if (lbPeerUpdateDataText(update, u"NewParent", 9, &name) == HQ_OK)
    next = lbClusterFindPeer(cluster, name.text, uint32_t(name.length));
  lbPoolTextFree(update->processor->pool, &name);
  if (next && next == cluster->localPeer) {
    if (LbPeer* parent = currentParent(cluster)) {
      lbPeerDisconnect(parent, next);
      return HQ_OK;
    }
  }
  return disconnectSender(update, next);
}

}  // namespace hq
