// The records the recency algorithms extend, the cluster's start and its teardown.
#include "algorithms/recency/recency_algorithm.h"
#include "algorithms/recency/recency_list.h"
#include "algorithms/recency/recency_properties.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {

// Returns either a cluster whose listLock is set or null, never a record without its lock: when
// the lock can't be made, the record goes back to the pool. Both failures log HQ_E_NOMEM.
LbCluster* RecencyAlgorithm::allocCluster(CallCtx* /*ctx*/, StatusSink* /*sink*/, TypedOptionGroup* /*object*/) {
  auto* cluster = lbPoolNew<RecencyCluster>(processor->pool);
  if (cluster) {
    LockAttrs attrs;
    cluster->listLock = hqKernel->hqLockCreate(&attrs, processor->statusSink, nullptr);
    if (cluster->listLock) return cluster;
    lbPoolDelete<LbCluster>(processor->pool, cluster);
  }
  HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
  return nullptr;
}

LbServer* RecencyAlgorithm::allocServer() {
  auto* server = lbPoolNew<RecencyServer>(processor->pool);
  if (!server) HQ_LOG_MSG(logger, LOG_ERROR, HQ_E_NOMEM);
  return server;
}

// Takes the instance's node out of the list, so that no later walk reaches an instance being
// released. One without a cluster or with a parent is passed over.
Status RecencyAlgorithm::releaseConnInst(LbConnInst* instance) {
  LbCluster* cluster = instance->peer ? instance->peer->cluster : nullptr;
  if (!cluster || instance->parent) return HQ_OK;
  return recencyUnlink(static_cast<RecencyCluster*>(cluster), instance);
}

// A pool's servers are started ahead of its clients.
Status RecencyAlgorithm::clusterStart(LbCluster* cluster) {
  if (cluster->definition && cluster->definition->pooled) flags |= LBALG_PRESTART;
  return HQ_OK;
}

// The nodes are freed without taking listLock, so no other thread may use the list by now.
// Afterwards listLock is null, and recencyMove, recencyUnlink and recencyBuildList, which lock
// without a check, must not run on this cluster.
Status RecencyAlgorithm::clusterTeardown(CallCtx* ctx, LbCluster* cluster) {
  auto* recency = static_cast<RecencyCluster*>(cluster);
  recencyFreeList(recency);
  if (recency->listLock) recency->listLock->release();
  recency->listLock = nullptr;
  for (LbServer* server : cluster->servers) recencyWithdrawProperties(processor, ctx, static_cast<RecencyServer*>(server));
  return HQ_OK;
}

}  // namespace hq
