// lbProcessorConnectClusters: the clusters' items published and their peers joined, with one
// bounded wait for every cluster's "ConnReady".
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/lb_records.h"
#include "balancer/processor/lb_counters.h"
#include "balancer/processor/lb_processor_impl.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/clock/wait.h"

namespace hq {
namespace {

// The algorithm's notice that its cluster starts.
constexpr uint32_t kClusterStart = 13;

// A cluster starts joined: alone, or (until remote peers are joined) as the parent of its peers.
void markJoined(LbCluster* cluster) {
  if (cluster->peers.count >= 2) cluster->isParent = 1;
  cluster->joinDone.swap(0, 1);
  cluster->connReady->hqEventPost(0);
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
  Status status = HQ_OK;
  for (int32_t i = 0; i < count && status == HQ_OK; ++i) {
    events[i] = clusters[i]->connReady;
    status = lbClusterPublishCounters(clusters[i], ctx);
    if (status == HQ_OK) markJoined(clusters[i]);
  }
  if (status == HQ_OK) {
    // The wait ends by its time-out at the latest; what woke it is not looked at.
    HostTask* task = processor->kernel->hqTaskCurrent();
    hqWait(task ? task : processor->kernel->defaultTask(), uint32_t(count), events, nullptr, 1,
           waitUnbounded ? -1 : LB_CONNECT_WAIT_MS);
    HatcherCallbacks* callbacks = processor->hatcherCallbacks;
    if (clusters[0]->peerObject == LB_PEER_OBJECT_HATCHER && callbacks && callbacks->isPortActive)
      callbacks->isPortActive(callbacks, sink);
    processor->timerWakeEvent->hqEventPost(0);
    for (int32_t i = 0; i < count && status == HQ_OK; ++i)
      if (LbAlgorithm* algorithm = clusters[i]->algorithm)
        status = algorithm->notify(clusters[i], nullptr, kClusterStart, nullptr);
  }
  processor->pool->hqPoolFree(events);
  return status;
}

}  // namespace hq
