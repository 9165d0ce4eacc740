/*
 * Gathers the instances of a cluster's servers into one linked list. A reader holds the cluster
 * lock shared through the guard, filters servers with the usable check, then appends each
 * remaining server's instances.
 */
#include "balancer/processor/placement/lb_server_instances.h"

#include "balancer/algsupport/data/lb_lists.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "runtime/frame/module_frame.h"

namespace hq {

LbSharedClusterLock::LbSharedClusterLock(LbCluster* cluster) : cluster_(cluster) {
  HostTask* owner = cluster->lockOwner.load();
  // A task that owns the lock leaves here with status_ HQ_OK and held_ false, so the destructor
  // does not release the owner's hold.
  if (owner && owner == hqKernel->hqTaskCurrent()) return;
  status_ = cluster->lock->hqLockAcquire(0, 1);
  held_ = status_ == HQ_OK;
}

LbSharedClusterLock::~LbSharedClusterLock() {
  if (held_) cluster_->lock->hqLockRelease();
}

bool lbServerUsable(const LbServer* server) {
  const LbServerDefCopy* definition = server->definition;
  if (!definition || !definition->valid) return false;
  return !definition->logicalServer || definition->logicalServer->usable;
}

Status lbServerAppendInstances(LbCluster* cluster, const LbServer* server, LbListNode** first, LbListNode** last) {
  auto appendOf = [&](const LbEndpoint* endpoint) -> Status {
    // The first failed append ends the walk; nodes added before it stay in the list.
    for (LbConnInst* instance : endpoint->instances)
      if (Status status = lbalgListAppend(cluster->processor, instance, first, last)) return status;
    return HQ_OK;
  };
  // A null bridgeEndpoint adds nothing and still succeeds.
  if (!cluster->multiBridge) return server->bridgeEndpoint ? appendOf(server->bridgeEndpoint) : HQ_OK;
  for (const LbEndpoint* endpoint : server->endpoints)
    if (Status status = appendOf(endpoint)) return status;
  return HQ_OK;
}

}  // namespace hq
