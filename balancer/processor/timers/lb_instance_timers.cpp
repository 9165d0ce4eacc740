// The timers of one connection instance, applied by the timer thread with the instance locked:
// clients sent to it that never arrived expire 30 s after they were assigned, an idle server
// stops at its server's inactivity limit, a failed instance returns to service at its retry time,
// and an instance to be cleared is cleared.
#include <algorithm>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/timers/lb_timers.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr uint32_t kNoIdleLimit = 0xFFFFFFFFu;

void lowerWait(uint64_t* waitMs, uint64_t deadline, uint64_t now) {
  *waitMs = std::min(*waitMs, lbMsUntil(deadline, now));
}

// Tells the cluster's parent peer; a failure changes nothing here and is only logged.
void tellPeers(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint32_t opcode,
               const PeerMsgValue* data = nullptr) {
  Status status = lbalgNotifyPeers(cluster, instance, opcode, data, nullptr, 0);
  if (status != HQ_OK) HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, status);
}

// The parent's processes that are not on their way out.
uint32_t liveProcesses(const LbConnInst* parent) {
  return uint32_t(int32_t(parent->processCount.get() - parent->stoppingProcesses.get()));
}

void lowerMachinePending(LbProcessor* processor, LbConnInst* instance) {
  LbMachine* machine = lbInstanceMachine(instance);
  if (!machine) return;
  if (machine->lock) machine->lock->hqLockAcquire(1, 1);
  if (machine->pendingClients > 0) --machine->pendingClients;
  int32_t pending = machine->pendingClients;
  if (machine->lock) machine->lock->hqLockRelease();
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s pending count lowered to %u",
              int(machine->name.length), machine->name.text, uint32_t(pending));
}

void lowerIfPositive(LbCounterCell& cell) {
  int64_t now = cell.get();
  while (now > 0 && !cell.value.compare_exchange_weak(now, now - 1)) {
  }
}

// A MultiBridge instance's running process outlives the clear as an abandoned process instance
// of the same UUID. False when that instance cannot be made.
bool keepProcessAbandoned(LbProcessor* processor, LbConnInst* instance) {
  LbConnInst* process = nullptr;
  if (lbalgAddProcInst(processor, instance, instance->uuid, &process) != HQ_OK || !process) return false;
  lbalgConnInstLock(process, 1, 1, 0);
  process->abandoned.swap(0, 1);
  instance->abandoned.swap(1, 0);
  process->currentClients = instance->currentClients;
  process->state = LB_INST_RUNNING;
  lbUuidMapRepoint(processor, instance->uuid, process);
  lbalgConnInstUnlock(process, 0);
  return true;
}

}  // namespace

bool lbConnInstIdleStop(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint64_t* waitMs) {
  LbServer* server = instance->endpoint->server;
  if (!server || server->idleTimeoutMs == kNoIdleLimit) return false;
  uint64_t now = lbNowMs();
  uint64_t deadline = instance->idleDeadline;
  if (deadline != 0 && deadline <= now && instance->currentClients <= 0 && instance->pendingClients <= 0) {
    instance->state = LB_INST_STOPPING;
    if (LbConnInst* parent = instance->parent) {
      if (server->minServers != 0) {
        const RuxString* id = parent->id;
        HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                    "Instance %.*s has a minsize of %u.  Current size is %u.  A process will be "
                    "stopped due to timeout.",
                    lbTextUnits(id), lbTextOf(id), server->minServers,
                    liveProcesses(parent));
      }
      parent->stoppingProcesses.add(1);
    }
    tellPeers(processor, cluster, instance, LB_OP_SHUTDOWN);
    return true;
  }
  if (deadline > now) lowerWait(waitMs, deadline, now);
  return false;
}

void lbConnInstExpirePending(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                             uint64_t* waitMs) {
  uint64_t now = lbNowMs();
  uint64_t* stamps = instance->pendingStamps;
  uint32_t count = instance->pendingStampCount;
  uint32_t kept = 0;
  for (uint32_t position = 0; position < count; ++position) {
    uint64_t deadline = stamps[position];
    if (deadline > now) {
      lowerWait(waitMs, deadline, now);
      stamps[kept++] = deadline;
      continue;
    }
    if (instance->pendingClients > 0) {
      --instance->pendingClients;
      lowerMachinePending(processor, instance);
    }
    if (LbConnInst* parent = instance->parent; parent && parent->pendingClients > 0) --parent->pendingClients;
    lowerIfPositive(cluster->pendingClients);
    PeerMsgValue where;
    where.kind = LB_VALUE_NUMBER;
    where.number = position;
    tellPeers(processor, cluster, instance, LB_OP_PENDINGEXPIRED, &where);
  }
  instance->pendingStampCount = kept;
  if (kept == 0 && stamps) {
    processor->pool->hqPoolFree(stamps);
    instance->pendingStamps = nullptr;
  }
}

void lbConnInstFinishClear(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint32_t reason) {
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (callbacks && callbacks->serverGone)
    callbacks->serverGone(callbacks, processor->statusSink, instance->uuid, reason);
  tellPeers(processor, cluster, instance, LB_OP_IDLE);
  bool multiBridge = instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE;
  if (multiBridge && instance->parent) {
    // A process instance is already its process's own record: it lives on as the abandoned one
    // (a process instance under it could never be made, and the clear would repeat each walk).
    instance->abandoned.swap(0, 1);
    instance->state = LB_INST_RUNNING;
    return;
  }
  // Without its process instance the clear stays undone: the instance keeps state 4 and the
  // next walk tries again.
  if (multiBridge && !keepProcessAbandoned(processor, instance)) return;
  // The core was told above; the clear itself tells the algorithm and resets the counts.
  lbConnInstClear(processor, cluster, instance, 0);
  if (multiBridge) tellPeers(processor, cluster, instance, LB_OP_CLEAR);
}

bool lbConnInstApplyTimers(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint64_t* waitMs) {
  uint32_t state = instance->state;
  if (state == LB_INST_TO_CLEAR) {
    lbConnInstFinishClear(processor, cluster, instance, 1);
    return false;
  }
  if (instance->pendingStampCount > 0) {
    lbConnInstExpirePending(processor, cluster, instance, waitMs);
    state = instance->state;
  }
  uint64_t now = lbNowMs();
  if (state == LB_INST_RUNNING) {
    if (instance->stopRequested) {
      if (instance->idleDeadline < now) {
        instance->state = LB_INST_STOPPING;
        return true;
      }
      lowerWait(waitMs, instance->idleDeadline, now);
    }
    LbServer* server = instance->endpoint->server;
    LbConnInst* parent = instance->parent;
    // A pool kept at its minimum size keeps its idle processes.
    if (server && server->minServers != 0 && parent && liveProcesses(parent) <= server->minServers) return false;
    return lbConnInstIdleStop(processor, cluster, instance, waitMs);
  }
  if (state == LB_INST_FAILED && instance->retryAt != 0) {
    if (instance->retryAt < now) {
      instance->state = LB_INST_IDLE;
      instance->retryAt = 0;
      tellPeers(processor, cluster, instance, LB_OP_RETRYEXPIRED);
    } else {
      lowerWait(waitMs, instance->retryAt, now);
    }
  }
  return false;
}

}  // namespace hq
