// Making the cluster of a load-balanced logical server.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_construction.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/module_frame.h"

namespace hq {

namespace {

// The cluster's lock, map, id, events and its place in the processor; false on the first failure.
// The lock comes first: a cluster that has one can always be torn down.
bool equip(LbProcessor* processor, CallCtx* ctx, StatusSink* sink, LbCluster* cluster) {
  LockAttrs lockAttrs;
  cluster->lock = hqKernel->hqLockCreate(&lockAttrs, sink, nullptr);
  if (!cluster->lock) return false;
  MapAttrs mapAttrs;
  mapAttrs.flags = LB_MAP_FLAGS;
  cluster->adminObjects = hqKernel->hqMapCreate(&mapAttrs, sink, "ClusterAdminObjs");
  if (!cluster->adminObjects) return false;
  const LogicalServerDef* definition = cluster->definition;
  if (lbRuxStringCopy(ctx, definition->id, definition->idLength, &cluster->id) != HQ_OK) return false;
  EventAttrs eventAttrs;
  cluster->connAvailable = hqKernel->hqEventCreate(&eventAttrs, sink, "ConnAvailable");
  cluster->connReady = hqKernel->hqEventCreate(&eventAttrs, sink, "ConnReady");
  cluster->peerReset = hqKernel->hqEventCreate(&eventAttrs, sink, "PeerReset");
  if (!cluster->connAvailable || !cluster->connReady || !cluster->peerReset) return false;
  if (processor->clusters.append(processor->pool, cluster) != HQ_OK) return false;
  lbProcessorNoteClusters(processor);
  return true;
}

// Releases what equip made and hands the rest (the lock, the algorithm, the record) to the
// cluster's destroy entry; without a lock the algorithm is let go here, as the teardown would.
void abandon(CallCtx* ctx, LbCluster* cluster) {
  if (cluster->adminObjects) cluster->adminObjects->release();
  cluster->adminObjects = nullptr;
  for (HostEvent** event : {&cluster->connAvailable, &cluster->connReady, &cluster->peerReset}) {
    if (*event) (*event)->release();
    *event = nullptr;
  }
  lbRuxStringFree(ctx, &cluster->id);
  if (!cluster->lock && cluster->algorithm) {
    LbAlgorithm* algorithm = cluster->algorithm;
    cluster->algorithm = nullptr;
    algorithm->release();
  }
  cluster->destroy();
}

}  // namespace

LbCluster* lbClusterCreate(LbProcessor* processor, CallCtx* ctx, StatusSink* sink, TypedOptionGroup* object,
                           LbAlgorithm* algorithm, LogicalServerDef* definition) {
  LbCluster* cluster = algorithm ? algorithm->allocCluster(ctx, sink, object) : lbPoolNew<LbCluster>(processor->pool);
  if (cluster) {
    definition->cluster = cluster;
    cluster->algorithm = algorithm;
    cluster->processor = processor;
    cluster->definition = definition;
    cluster->loaderContext = object;
    for (LbCounterCell* cell : {&cluster->serverNameCache, &cluster->peerSinkCalls, &cluster->parentCallState,
                                &cluster->joinDone, &cluster->joinFailures, &cluster->healthCheckRequest,
                                &cluster->holds})
      cell->init();
    if (equip(processor, ctx, sink, cluster)) return cluster;
    abandon(ctx, cluster);
  }
  definition->usable = 0;
  return nullptr;
}

}  // namespace hq
