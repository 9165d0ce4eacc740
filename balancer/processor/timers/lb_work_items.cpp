// lbPuddleWork: one queued item run on a thread of "LBThrdPuddle": a server started ahead, a
// peer's next contact scheduled, a join of one peer, a peer message sent, a parent reset, a peer
// let go. The thread counts as a task of the kernel while it runs an item, so the cluster locks it
// takes record their owner and the routines it calls under them do not wait for it. Peer work
// queued before a stop is skipped once the stop is asked for; kinds nobody makes are freed
// without work, so that their producers' holds still end.
#include <atomic>
#include <chrono>
#include <thread>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The pause between two peers' second joins in a cluster of server peers, per peer.
constexpr uint64_t kServerPeerJoinGapMs = 2000;
constexpr auto kStopPoll = std::chrono::milliseconds(100);

bool stopAsked(LbProcessor* processor) { return std::atomic_ref<uint8_t>(processor->stopRequested).load() != 0; }

// Sleeps ms, or less when a stop is asked for meanwhile.
void pause(LbProcessor* processor, uint64_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopAsked(processor) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kStopPoll);
}

// "ConnReady" is posted only for the start that queued the item.
void postConnReady(LbProcessor* processor, LbCluster* cluster, double stamp) {
  if (!cluster->connReady) return;
  if (processor->stampLock->hqLockAcquire(0, 0) != HQ_OK) return;
  if (stamp == processor->startStamp) cluster->connReady->hqEventPost(0);
  processor->stampLock->hqLockRelease();
}

void runJoin(LbProcessor* processor, CallCtx* ctx, LbWorkItem* item) {
  LbCluster* cluster = item->cluster;
  if (!cluster || !item->peer) return;
  LbAlgorithm* algorithm = cluster->algorithm;
  if (!algorithm || !(algorithm->flags & LBALG_POLLING)) {
    LbCluster* first = processor->firstCluster.load();
    // Server peers join one after the other in their second pass, the first in name order last.
    if (first && first->peerObject == LB_PEER_OBJECT_SERVER && !item->firstPass &&
        cluster->peers.count && cluster->peers[0] == cluster->localPeer)
      pause(processor, uint64_t(cluster->peers.count) * kServerPeerJoinGapMs - kServerPeerJoinGapMs);
    if (stopAsked(processor)) return;
    Status status = lbClusterJoinPeer(cluster, ctx, item->peer, item->firstPass);
    if (status == HQ_OK) return;
    if (status != LB_E_PEER_BUSY) {
      // Every other peer failed: the cluster is as joined as it gets.
      if (cluster->joinFailures.add(1) != int64_t(cluster->peers.count) - 1) return;
      cluster->joinDone.swap(0, 1);
    }
  }
  postConnReady(processor, cluster, item->stamp);
}

void runSend(LbProcessor* processor, CallCtx* ctx, LbWorkItem* item) {
  if (item->peer && item->message && !stopAsked(processor)) {
    LbRemoteArgs args;
    args.text = item->message;
    if (lbalgRemoteCall(item->peer, ctx, LB_CALL_SERVER_CHANGED, args, nullptr) != HQ_OK) {
      char16_t name[LB_NAME_MAX + 1] = {};
      const RuxString* peerName = item->peer->name;
      for (int i = 0; i < lbTextUnits(peerName) && i < int(LB_NAME_MAX); ++i) name[i] = peerName->text()[i];
      HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, LB_MSG_PEER_CONTACT_LOST, name);
      lbalgContactPeer(item->peer);
    }
  }
  lbRuxStringFree(ctx, &item->message);
}

// The capacity is a sum over every instance of the cluster, written into the cluster's counts
// and published properties: it is recounted under the cluster lock, as its other callers do.
void runRecount(LbCluster* cluster) {
  LbClusterLockHold hold(cluster, true);
  if (hold.taken() && cluster->algorithm) cluster->algorithm->recountCapacity(cluster);
}

void runItem(LbProcessor* processor, CallCtx* ctx, LbWorkItem* item) {
  switch (item->kind) {
    case LB_WORK_START:
      // A stop lets the queued items run before it tears the clusters down; a server started
      // then would outlive its cluster's model.
      if (stopAsked(processor)) return;
      if (item->endpoint && item->endpoint->localInstance)
        lbalgStartConnection(processor, processor->statusSink, item->endpoint->localInstance);
      return;
    case LB_WORK_RETRY_PEER:
      if (item->peer) lbalgPeerScheduleRetry(item->peer);
      return;
    case LB_WORK_JOIN:
      runJoin(processor, ctx, item);
      return;
    case LB_WORK_SEND:
      runSend(processor, ctx, item);
      return;
    case LB_WORK_RESET:
      if (item->cluster && !stopAsked(processor))
        lbClusterReset(item->cluster, ctx, item->peer ? item->peer->name : nullptr);
      return;
    case LB_WORK_RECOUNT:
      if (item->cluster && !stopAsked(processor)) runRecount(item->cluster);
      return;
    case LB_WORK_DISCONNECT:
      // The argument names the peer that is to follow as parent, or none.
      if (item->peer && !stopAsked(processor))
        lbPeerDisconnect(item->peer, reinterpret_cast<LbPeer*>(static_cast<uintptr_t>(item->argument)));
      return;
    default:
      return;
  }
}

}  // namespace

Status lbPuddleWork(void* context, void* queued, WorkerPool*, WorkCompletion* completion) {
  auto* processor = static_cast<LbProcessor*>(context);
  auto* item = static_cast<LbWorkItem*>(queued);
  ExecAttach attach;
  hqKernel->hqExecCtxAttach(&attach, nullptr, "LBThrdPuddle");
  {
    RuxFactoryCell cell{processor->sessionFactory, processor->pool};
    BoundCallCtx ctx(&cell);
    if (ctx.status() == HQ_OK)
      runItem(processor, ctx.get(), item);
    else if (processor->statusSink)
      hqSinkPostMsg(processor->statusSink, HQ_SEV_ERROR, ctx.status());
    LbCluster* holder = item->holder;
    processor->pool->hqPoolFree(item);
    // Last: once the hold is gone the cluster's teardown may free what the item named.
    if (holder) holder->holds.add(-1);
  }
  hqKernel->hqExecCtxDetach(&attach);
  return completion->complete(completion);
}

}  // namespace hq
