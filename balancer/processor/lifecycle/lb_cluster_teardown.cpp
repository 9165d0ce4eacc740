#include <chrono>
#include <thread>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/admin_objects.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Work items and readers past the lock hold the cluster's records; nothing is freed under them.
// Returns false when they still hold it after the bound.
bool waitForHolds(LbCluster* cluster) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LB_TEARDOWN_HOLD_WAIT_MS);
  while (cluster->holds.get() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The links to other hatchers go once they were told (a cluster torn down while running).
void dropParentLinks(LbCluster* cluster) {
  cluster->parentPeer = nullptr;
  cluster->children.free(cluster->processor->pool);
  cluster->isParent = 0;
}

// False when a thread of the algorithm outlived its teardown (HQ_E_TIMEOUT): it may still read the
// cluster's records and the algorithm, which then stay.
bool releaseAlgorithm(LbCluster* cluster, CallCtx* ctx) {
  LbAlgorithm* algorithm = cluster->algorithm;
  if (algorithm->clusterTeardown(ctx, cluster) == HQ_E_TIMEOUT) return false;
  cluster->algorithm = nullptr;
  algorithm->release();
  return true;
}

void destroyPeers(LbProcessor* processor, LbArray<LbPeer>& peers) {
  for (LbPeer* peer : peers) lbPeerDestroy(peer);
  peers.free(processor->pool);
}

void withdrawItems(LbCluster* cluster, CallCtx* ctx) {
  LbProcessor* processor = cluster->processor;
  for (LbStatItem* item : {&cluster->algorithmItem, &cluster->timeoutItem, &cluster->infoItem,
                           &cluster->possibleClientsLocalItem, &cluster->possibleServersLocalItem})
    lbalgWithdrawItem(processor, ctx, LB_ITEM_INFORMATION, item, true);
  for (LbStatItem* item :
       {&cluster->runningServersLocalItem, &cluster->waitingClientsLocalItem, &cluster->timedOutClientsLocalItem})
    lbalgWithdrawItem(processor, ctx, LB_ITEM_COUNTERS, item, true);
  lbClusterWithdrawCounters(cluster, ctx);
}

void clearCells(LbCluster* cluster) {
  for (LbCounterCell* cell :
       {&cluster->possibleClientsLocal, &cluster->possibleServersLocal, &cluster->possibleClients,
        &cluster->possibleServers, &cluster->runningServersLocal, &cluster->waitingClientsLocal,
        &cluster->timedOutClientsLocal, &cluster->activePeers, &cluster->runningServers, &cluster->waitingClients,
        &cluster->successfulClients, &cluster->timedOutClients, &cluster->pendingClients,
        &cluster->connectedClients, &cluster->peerSinkCalls, &cluster->parentCallState})
    cell->clear();
  cluster->totalWaitingTime = 0;
}

void destroyEvents(LbCluster* cluster) {
  for (HostEvent** event : {&cluster->connAvailable, &cluster->connReady, &cluster->peerReset}) {
    if (*event) (*event)->release();
    *event = nullptr;
  }
}

void destroyServers(LbCluster* cluster) {
  // A server whose call context cannot be bound keeps its memory (the pool has it).
  for (LbServer* server : cluster->servers) lbServerDestroy(server);
  cluster->servers.free(cluster->processor->pool);
  if (auto* cache = reinterpret_cast<void*>(cluster->serverNameCache.get())) cluster->processor->pool->hqPoolFree(cache);
  cluster->serverNameCache.clear();
}

}  // namespace

Status lbClusterTeardown(LbCluster* cluster) {
  if (!cluster->algorithm) return HQ_OK;
  LbProcessor* processor = cluster->processor;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  CallCtx* ctx = bound.get();
  const LogicalServerDef* definition = cluster->definition;
  // Parked clients look again, at the configuration that follows, rather than wait on a cluster
  // that goes.
  cluster->waitList.wakeAll();
  if (!waitForHolds(cluster)) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_ERROR,
                "Cluster %.*s is still held by %d work items; it is left standing",
                int(definition->nameLength), definition->name, int(cluster->holds.get()));
    return HQ_E_TIMEOUT;
  }

  cluster->lock->hqLockAcquire(1, 1);
  cluster->lockOwner.store(hqKernel->hqTaskCurrent());
  if (cluster->parentPeer || cluster->children.count) {
    lbClusterLeave(cluster, ctx);
    dropParentLinks(cluster);
  }
  // The runtime reads items through their addresses until they are withdrawn, and the algorithm
  // item reads the algorithm object: the items go before anything they show.
  withdrawItems(cluster, ctx);
  if (!releaseAlgorithm(cluster, ctx)) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_ERROR,
                "Cluster %.*s: a thread of its algorithm has not ended; the cluster is left standing",
                int(definition->nameLength), definition->name);
    cluster->lockOwner.store(nullptr);
    cluster->lock->hqLockRelease();
    return HQ_E_TIMEOUT;
  }
  if (cluster->adminObjects) {
    // Every component still registered is ended as its Close would end it, whoever registered it.
    hqAdminObjectsEnd(cluster->adminObjects, ctx);
    cluster->adminObjects->release();
  }
  cluster->adminObjects = nullptr;
  lbalgListFree(processor, cluster->instances);
  cluster->instances = cluster->instancesLast = nullptr;
  cluster->instanceIndex.invalidate();
  destroyPeers(processor, cluster->peers);
  destroyPeers(processor, cluster->gridPeers);
  cluster->localPeer = nullptr;
  lbPoolTextFree(processor->pool, &cluster->userId);
  clearCells(cluster);
  destroyEvents(cluster);
  destroyServers(cluster);
  cluster->healthCheckRequest.clear();
  cluster->joinDone.clear();
  cluster->joinFailures.clear();
  HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, LB_MSG_CLUSTER_TEARDOWN, definition->name,
             cluster->id ? cluster->id->text() : u"");
  lbRuxStringFree(ctx, &cluster->id);
  cluster->lockOwner.store(nullptr);
  cluster->lock->hqLockRelease();
  return HQ_OK;
}

Status lbClusterDestroy(LbCluster* cluster) {
  LbProcessor* processor = cluster->processor;
  if (cluster->algorithm) {
    Status status = lbClusterTeardown(cluster);
    // A cluster still held by work, or read by a thread of its algorithm, is left to the pool's
    // end rather than freed under it.
    if (status == HQ_E_TIMEOUT) return HQ_OK;
    // Without a call context nothing was released, but the runtime must stop reading the record.
    if (status != HQ_OK) withdrawItems(cluster, nullptr);
  }
  if (cluster->lock) cluster->lock->release();
  cluster->lock = nullptr;
  if (cluster->definition && cluster->definition->cluster == cluster) cluster->definition->cluster = nullptr;
  lbProcessorRemoveCluster(processor, cluster);
  lbPoolDelete(processor->pool, cluster);
  return HQ_OK;
}

void LbCluster::destroy() { lbClusterDestroy(this); }

}  // namespace hq
