// lbProcessorConnectClusters: the clusters' items published and their peers joined. Each remote
// peer of a cluster gets a JOIN item; the start waits, at most LB_JOIN_WAIT_MS, until every
// cluster is settled ("ConnReady"), lets the core's own port listen, and queues a second pass of
// joins that nobody waits for (a run-time add waits for it too, within the same bound).
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/clock/wait.h"

namespace hq {
namespace {

// The algorithm's notice that its cluster starts.
constexpr uint32_t kClusterStart = 13;

// One pass of joins for the cluster; a cluster with no remote peer is joined at once.
Status queueJoins(LbProcessorImpl* processor, StatusSink* sink, LbCluster* cluster, uint8_t firstPass,
                  double stamp) {
  if (cluster->peers.count < 2) {
    if (firstPass) cluster->joinDone.swap(0, 1);
    if (cluster->connReady) cluster->connReady->hqEventPost(0);
    return HQ_OK;
  }
  for (LbPeer* peer : cluster->peers) {
    if (peer == cluster->localPeer || peer->isLocal) continue;
    LbWorkItem item;
    item.kind = LB_WORK_JOIN;
    item.cluster = cluster;
    item.peer = peer;
    item.firstPass = firstPass;
    item.stamp = stamp;
    if (Status status = lbQueueWork(processor, sink, cluster, item)) return status;
  }
  return HQ_OK;
}

void waitJoined(LbProcessorImpl* processor, int32_t count, HostEvent** events) {
  // The wait ends by its time-out at the latest; what woke it is not looked at.
  HostTask* task = processor->kernel->hqTaskCurrent();
  hqWait(task ? task : processor->kernel->defaultTask(), uint32_t(count), events, nullptr, 1,
         int32_t(LB_JOIN_WAIT_MS));
}

Status joinClusters(LbProcessorImpl* processor, CallCtx* ctx, StatusSink* sink, uint8_t waitUnbounded,
                    int32_t count, LbCluster** clusters, HostEvent** events) {
  for (int32_t i = 0; i < count; ++i) {
    events[i] = clusters[i]->connReady;
    if (Status status = lbClusterPublishCounters(clusters[i], ctx)) return status;
    if (Status status = queueJoins(processor, sink, clusters[i], 1, processor->startStamp)) return status;
  }
  waitJoined(processor, count, events);
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (clusters[0]->peerObject == LB_PEER_OBJECT_HATCHER && callbacks && callbacks->isPortActive)
    callbacks->isPortActive(callbacks, sink);
  for (int32_t i = 0; i < count; ++i) {
    LbCluster* cluster = clusters[i];
    if (waitUnbounded) {
      if (cluster->connReady) cluster->connReady->hqEventReset();
      cluster->joinFailures.value.exchange(0);
    }
    // Only a run-time add waits for the second pass; the start's items never post "ConnReady".
    if (Status status = queueJoins(processor, sink, cluster, 0, waitUnbounded ? processor->startStamp : 0))
      return status;
  }
  if (waitUnbounded) waitJoined(processor, count, events);
  return HQ_OK;
}

}  // namespace

Status lbProcessorConnectClusters(LbProcessorImpl* processor, CallCtx* ctx, StatusSink* sink,
                                  uint8_t waitUnbounded, int32_t count, LbCluster** clusters) {
  if (!clusters) {
    clusters = processor->clusters.items;
    count = processor->clusters.count;
  }
  if (count <= 0) return HQ_OK;
  auto** events = static_cast<HostEvent**>(
      processor->pool->hqPoolAlloc(sizeof(HostEvent*) * uint64_t(count), HQ_POOL_ZERO));
  if (!events) return HQ_E_NOMEM;
  Status status = joinClusters(processor, ctx, sink, waitUnbounded, count, clusters, events);
  if (status == HQ_OK) {
    processor->timerWakeEvent->hqEventPost(0);
    for (int32_t i = 0; i < count && status == HQ_OK; ++i)
      if (LbAlgorithm* algorithm = clusters[i]->algorithm)
        status = algorithm->notify(clusters[i], nullptr, kClusterStart, nullptr);
  }
  processor->pool->hqPoolFree(events);
  return status;
}

}  // namespace hq
