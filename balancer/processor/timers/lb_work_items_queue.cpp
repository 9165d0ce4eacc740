// Queueing one work item. Stop shuts the pool down and lets it go under the state lock held
// exclusively, so the pool is reached only under that lock held shared; the lock is only tried,
// because an item that queues another while the stop waits for it must not wait for the stop.
#include "balancer/processor/timers/lb_work_items.h"

#include <new>

#include "hq/host_lock.h"
#include "hq/mem_pool.h"

namespace hq {

Status lbQueueWork(LbProcessor* processor, StatusSink* sink, LbCluster* holder, const LbWorkItem& item) {
  void* block = processor->pool->hqPoolAlloc(sizeof(LbWorkItem), HQ_POOL_ZERO);
  if (!block) return HQ_E_NOMEM;
  auto* queued = new (block) LbWorkItem(item);
  queued->holder = holder;
  if (holder) holder->holds.add(1);
  Status status = LB_E_STATE_STOPPED;
  if (processor->stateLock->hqLockAcquire(0, 0) == HQ_OK) {
    status = processor->puddle ? processor->puddle->queue(queued, 0, 0, sink) : HQ_E_POOL_SHUT_DOWN;
    processor->stateLock->hqLockRelease();
  }
  if (status == HQ_OK) return HQ_OK;
  if (holder) holder->holds.add(-1);
  processor->pool->hqPoolFree(queued);
  return status;
}

}  // namespace hq
