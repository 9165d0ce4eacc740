// lbPeerDisconnect: a peer is lost or let go. Its interface goes, its instances count as remote
// and leave the cluster's totals, its servers' items are withdrawn, and the cluster looks for a
// new parent when the peer was its parent (or when a successor is named). A loss with no
// successor, or a successor that cannot be joined, asks the timer for a health check, which
// merges the parents that may result. The local peer let go with a successor named is this
// hatcher handing its parent role on.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/lifecycle/lb_admin_events.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Published counts never go below 0.
void lower(LbCounterCell& cell, int64_t by) {
  if (by <= 0) return;
  int64_t value = cell.get();
  while (value > 0 && !cell.value.compare_exchange_weak(value, value > by ? value - by : 0)) {
  }
}

bool isMultiBridge(const LbConnInst* instance) {
  return instance->endpoint && instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE;
}

// The local peer is told through the sink that a remote one left.
Status tellSink(LbCluster* cluster, CallCtx* ctx, LbPeer* peer) {
  if (!cluster->peerSink || cluster->peerSinkCalls.get() == 0) return HQ_OK;
  cluster->peerSinkCalls.add(-1);
  LbPeerNode* node = nullptr;
  if (lbPeerNodeCreate(cluster, peer, &node) != HQ_OK) return HQ_E_NOMEM;
  HQ_LOG_TEXT(cluster->processor->runtimeLogger, LOG_DEBUG, "Making DISCONNECT call to local peer for remote peer %.*s",
              lbTextUnits(peer->name), lbTextOf(peer->name));
  Status status = cluster->peerSink->disconnect(ctx, node);
  lbPeerNodeDestroy(node);
  return status;
}

// The peer's instances leave the totals a parent keeps, and count as remote until it is back.
Status dropInstances(LbCluster* cluster, LbPeer* peer) {
  for (LbListNode* node = peer->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (!instance) continue;
    if (Status status = lbalgConnInstLock(instance, 1, 1, 0)) return status;
    if (instance->state == LB_INST_RUNNING && !cluster->parentPeer) {
      if (cluster->peerObject == LB_PEER_OBJECT_SERVER || isMultiBridge(instance))
        lower(cluster->runningServers, 1);
      else
        lower(cluster->runningServers, instance->processCount.get());
    }
    lower(cluster->connectedClients, instance->currentClients);
    lbConnInstClearFromPeer(instance, LB_INST_REMOTE);
    if (LbAlgorithm* algorithm = cluster->algorithm) {
      LbConnInst* told = instance->parent && !lbPooled(cluster) ? instance->parent : instance;
      algorithm->notify(cluster, told, LB_OP_NEWPARENT, nullptr);
    }
    lbalgConnInstUnlock(instance, 0);
  }
  return HQ_OK;
}

// Steps after the peer lock: the peer's records leave the cluster's view; the new parent is
// sought when the peer was the parent or a successor is named.
Status forgetPeer(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, LbPeer* next) {
  if (cluster->peerObject == LB_PEER_OBJECT_SERVER && peer->hostOrServer)
    peer->server()->skipNextClientOut.swap(0, 1);
  lower(cluster->activePeers, 1);
  if (LbAlgorithm* algorithm = cluster->algorithm) algorithm->recountCapacity(cluster);
  lbPeerWithdrawItems(ctx, peer);
  bool wasParent = cluster->parentPeer == peer;
  Status status = HQ_OK;
  bool dropped = false;
  if (next || wasParent) {
    status = lbClusterDropParent(cluster->processor, ctx, cluster, next, peer);
    dropped = true;
  }
  if (!wasParent && (!dropped || status == HQ_OK)) cluster->children.remove(peer);
  return status;
}

// The local peer let go: this hatcher gives up the parent role to the named successor (a reset),
// and keeps it when the successor cannot be joined. Its own instances and items stay.
Status handOver(LbCluster* cluster, CallCtx* ctx, LbPeer* next) {
  if (!next) return HQ_OK;
  uint8_t wasParent = cluster->isParent;
  cluster->isParent = 0;
  Status status = lbClusterDropParent(cluster->processor, ctx, cluster, next);
  if (!cluster->parentPeer && !cluster->isParent && status != HQ_OK) cluster->isParent = wasParent;
  return status;
}

Status disconnectHeld(LbCluster* cluster, CallCtx* ctx, LbPeer* peer, LbPeer* next) {
  if (peer->isLocal || peer == cluster->localPeer) return handOver(cluster, ctx, next);
  peer->lock->hqLockAcquire(1, 1);
  const int64_t state = peer->connState.get();
  if (state != LB_PEER_CONNECTED && state != LB_PEER_LEAVING) {
    peer->lock->hqLockRelease();
    return next ? lbClusterDropParent(cluster->processor, ctx, cluster, next) : HQ_OK;
  }
  lbClusterUnregisterAdminHandler(peer);
  if (peer->remote) peer->remote->release(ctx, nullptr);
  peer->remote = nullptr;
  peer->connState.swap(state, LB_PEER_NOT_CONNECTED);
  Status status = tellSink(cluster, ctx, peer);
  if (status == HQ_OK) status = dropInstances(cluster, peer);
  peer->lock->hqLockRelease();
  return status == HQ_OK ? forgetPeer(cluster, ctx, peer, next) : status;
}

}  // namespace

Status lbPeerDisconnect(LbPeer* peer, LbPeer* next) {
  LbCluster* cluster = peer->cluster;
  LbProcessor* processor = peer->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  if (!next) cluster->healthCheckRequest.swap(0, 1);
  // A peer's call (a request thread, no task of the kernel) may let its parent go: the thread
  // counts as a task meanwhile, so that the search for a new parent, which takes the cluster
  // lock again, finds it held here instead of waiting for itself. A task stays the one it was.
  ExecAttach attach;
  hqKernel->hqExecCtxAttach(&attach, nullptr, "LBPeerDisconnect");
  Status status = HQ_OK;
  {
    LbClusterLockHold hold(cluster, true);
    status = disconnectHeld(cluster, bound.get(), peer, next);
    // A successor that could not be joined leaves this hatcher on its own: it may be one of two
    // parents now, and only the health check merges them.
    if (next && status != HQ_OK && !cluster->parentPeer) cluster->healthCheckRequest.swap(0, 1);
  }
  hqKernel->hqExecCtxDetach(&attach);
  if (processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
  return status;
}

}  // namespace hq
