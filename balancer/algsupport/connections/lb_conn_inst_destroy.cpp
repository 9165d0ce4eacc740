/*
 * Takes an instance apart under its own lock and returns its block to the processor's pool. The
 * algorithm's hook comes first, while the instance is still whole, then the UUID entry, the owned
 * objects and the counters. The lock goes last, just before the block. A caller without a call
 * context gets one bound for the length of the call.
 */
#include "balancer/algsupport/connections/lb_conn_inst_destroy.h"

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/records/lb_construction.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// A UUID of all zero bytes counts as none, and such an instance has no map entry to remove.
bool hasUuid(const LbConnInst* instance) {
  for (uint8_t byte : instance->uuid)
    if (byte) return true;
  return false;
}

void destroyWith(LbProcessor* processor, LbConnInst* instance, CallCtx* ctx) {
  // Exclusive and waiting, so a thread still holding the lock finishes first.
  if (instance->lock) instance->lock->hqLockAcquire(1, 1);
  LbCluster* cluster = instance->endpoint && instance->endpoint->server
                           ? instance->endpoint->server->cluster
                           : nullptr;
  if (cluster && cluster->algorithm) cluster->algorithm->releaseConnInst(instance);
  // A process instance and the connection instance it came from can carry the same UUID.
  if (hasUuid(instance)) lbUuidMapRemoveOwn(processor, instance);

  if (ctx) lbRuxStringFree(ctx, &instance->id);
  lbPoolTextFree(processor->pool, &instance->uri);
  if (instance->pendingStamps) processor->pool->hqPoolFree(instance->pendingStamps);
  instance->pendingStamps = nullptr;
  instance->pendingStampCount = 0;
  if (instance->connStart) instance->connStart->release();
  instance->connStart = nullptr;
  // The maps' entry routines may come back to this instance (a process instance lowers its
  // parent's counts), so the maps go before the counters are cleared.
  if (instance->processInstances) instance->processInstances->release();
  instance->processInstances = nullptr;
  if (instance->ignoredClients) instance->ignoredClients->release();
  instance->ignoredClients = nullptr;
  instance->abandoned.clear();
  instance->processCount.clear();
  instance->stoppingProcesses.clear();
  if (instance->lock) {
    // Released before its reference is dropped, since the lock object may go with that reference.
    instance->lock->hqLockRelease();
    instance->lock->release();
    instance->lock = nullptr;
  }
  lbPoolDelete(processor->pool, instance);
}

}  // namespace

void lbalgConnInstDestroy(LbConnInst* instance, CallCtx* ctx) {
  if (!instance) return;
  // The processor is found through the endpoint, so the instance must still have one.
  LbProcessor* processor = instance->endpoint->processor;
  if (ctx) {
    destroyWith(processor, instance, ctx);
    return;
  }
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  // Has to outlive destroyWith, which uses the context it holds.
  BoundCallCtx bound(&cell);
  destroyWith(processor, instance, bound.status() == HQ_OK ? bound.get() : nullptr);
}

}  // namespace hq
