/*
 * Returns a connection instance to an unused state and keeps the array of expiry stamps for its
 * pending clients. Both clear entry points share one reset, which takes the instance's share out
 * of the machine and cluster counts before zeroing its own. The full clear also tells the hatcher
 * and the algorithm, while the peer-driven one only applies the state it was given. The stamp
 * functions change only the array and its length, not the pending client counts.
 */
#include <algorithm>
#include <atomic>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

LbProcessor* processorOf(const LbConnInst* instance) { return instance->endpoint->processor; }

LbCluster* peerCluster(const LbConnInst* instance) { return instance->peer->cluster; }

// The machine's counts lose what the instance carried.
void lowerMachineCounts(const LbConnInst* instance) {
  LbMachine* machine = lbInstanceMachine(instance);
  if (!machine) return;
  Logger* logger = processorOf(instance)->runtimeLogger;
  if (machine->lock) machine->lock->hqLockAcquire(1, 1);
  machine->pendingClients -= instance->pendingClients;
  machine->currentClients -= instance->currentClients;
  machine->totalClients -= instance->totalClients;
  // Copied under the lock so that the log lines below can run after its release.
  int32_t current = machine->currentClients;
  int32_t pending = machine->pendingClients;
  if (machine->lock) machine->lock->hqLockRelease();
  HQ_LOG_TEXT(logger, LOG_TRACE, "Host %.*s current count lowered (CLEAR) to %u", int(machine->name.length),
              machine->name.text, lbShownCount(current));
  HQ_LOG_TEXT(logger, LOG_TRACE, "Host %.*s pending count lowered (CLEAR) to %u", int(machine->name.length),
              machine->name.text, lbShownCount(pending));
}

// Lowers the cell by `by`, not below 0, in one atomic update.
void lowerNotBelowZero(LbCounterCell& cell, int64_t by) {
  int64_t now = cell.get();
  while (!cell.value.compare_exchange_weak(now, std::max<int64_t>(now - by, 0))) {
  }
}

// The process instances that hold no abandoned process leave the instance.
void dropProcessInstances(HostMap* map) {
  if (!map) return;
  for (MapNode* node = map->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
    // The successor is fetched before this node may leave the map, since the walk could not
    // continue from a removed node.
    MapNode* next = map->hqMapNext(HQ_MAP_HOLD, node);
    if (static_cast<LbConnInst*>(node->value)->abandoned.get() == 0)
      map->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
    else
      map->hqMapUnhold(node);
    node = next;
  }
}

void resetCounts(LbConnInst* instance, uint32_t newState) {
  // Must come first: it subtracts the instance's counts, which are zeroed below.
  lowerMachineCounts(instance);
  std::atomic_ref<uint8_t>(instance->gridStarted).store(0);
  instance->state = newState;
  instance->currentClients = 0;
  instance->totalClients = 0;
  instance->idleDeadline = 0;
  instance->retryAt = 0;
  instance->startedAt = 0;
  // A negative pending count is taken as 0, otherwise subtracting it would raise the cluster's
  // count.
  lowerNotBelowZero(peerCluster(instance)->pendingClients, std::max(instance->pendingClients, 0));
  instance->pendingClients = 0;
  if (instance->pendingStamps) processorOf(instance)->pool->hqPoolFree(instance->pendingStamps);
  instance->pendingStamps = nullptr;
  instance->pendingStampCount = 0;
  dropProcessInstances(instance->processInstances);
  if (instance->ignoredClients) instance->ignoredClients->hqMapClear();
}

}  // namespace

void lbConnInstClear(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint8_t tellHatcher) {
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (tellHatcher && callbacks && callbacks->serverGone)
    callbacks->serverGone(callbacks, processor->statusSink, instance->uuid, tellHatcher);
  bool pooled = cluster->definition && cluster->definition->pooled;
  // Pooled instances on other endpoint kinds go straight back to running, with counts and stamps
  // kept and the algorithm not told.
  if (instance->endpoint->kind != LB_ENDPOINT_MULTIBRIDGE && pooled) {
    instance->state = LB_INST_RUNNING;
    return;
  }
  if (LbAlgorithm* algorithm = cluster->algorithm) {
    // Unless the cluster is pooled, a process instance is reported as its parent. This happens
    // before the reset, while the counts are still in place.
    LbConnInst* told = instance->parent && !pooled ? instance->parent : instance;
    algorithm->notify(cluster, told, LB_OP_CLEAR, nullptr);
  }
  resetCounts(instance, LB_INST_IDLE);
  instance->connecting = 0;
  instance->stopRequested = 0;
}

void lbConnInstClearFromPeer(LbConnInst* instance, uint32_t newState) {
  resetCounts(instance, newState);
  // Any other state leaves the connecting and stop marks as they were.
  if (newState != LB_INST_IDLE && newState != LB_INST_REMOTE) return;
  instance->connecting = 0;
  instance->stopRequested = 0;
}

Status lbConnInstAddPendingStamp(LbConnInst* instance, uint64_t now) {
  auto* grown = static_cast<uint64_t*>(processorOf(instance)->pool->hqPoolRealloc(
      instance->pendingStamps, sizeof(uint64_t) * (instance->pendingStampCount + 1), 0));
  // On failure the old array and its count stay valid, as the field has not been overwritten yet.
  if (!grown) return HQ_E_NOMEM;
  instance->pendingStamps = grown;
  grown[instance->pendingStampCount++] = now + LB_PENDING_LIFE_MS;
  return HQ_OK;
}

Status lbConnInstDropOldestPending(LbConnInst* instance) {
  uint64_t* stamps = instance->pendingStamps;
  uint32_t count = instance->pendingStampCount;
  if (count < 2) {
    if (stamps) processorOf(instance)->pool->hqPoolFree(stamps);
    instance->pendingStamps = nullptr;
    instance->pendingStampCount = 0;
    return HQ_OK;
  }
  // The stamps need not be sorted: {50, 20, 70} gives index 1, the tail moves down, and {50, 70}
  // remains with a count of 2. The block is not shrunk here.
  uint32_t oldest = uint32_t(std::min_element(stamps, stamps + count) - stamps);
  std::copy(stamps + oldest + 1, stamps + count, stamps + oldest);
  stamps[count - 1] = 0;
  instance->pendingStampCount = count - 1;
  return HQ_OK;
}

}  // namespace hq
