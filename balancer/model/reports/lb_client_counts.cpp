/*
 * Moves client counts as clients arrive, leave or fail to be placed. Ending a pending client drops
 * its expiry stamps first and then lowers the instance, parent, machine and cluster counts.
 * Machine counts change under the machine's own lock, while the cluster's cells are lowered by
 * compare-and-swap. Resolving a UUID hands the caller a held map entry, and telling a change
 * reaches the algorithm before the peers.
 */
#include "balancer/model/reports/lb_client_counts.h"

#include <algorithm>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// The machine's lock around a change; a machine made without one needs none.
template <typename Change>
int32_t underLock(LbMachine* machine, Change change) {
  if (machine->lock) machine->lock->hqLockAcquire(1, 1);
  // The new count is taken while the lock is held, so the trace written after the release shows
  // this change's own result.
  int32_t shownCount = change();
  if (machine->lock) machine->lock->hqLockRelease();
  return shownCount;
}

}  // namespace

void lbClientEndPending(LbServer* server, LbConnInst* instance) {
  LbConnInst* parent = instance->parent;
  if (instance->pendingStampCount) lbConnInstDropOldestPending(instance);
  if (parent && parent->pendingStampCount) lbConnInstDropOldestPending(parent);
  lbClientLowerPending(server, instance);
}

void lbClientLowerPending(LbServer* server, LbConnInst* instance) {
  LbProcessor* processor = server->processor;
  LbConnInst* parent = instance->parent;
  // Remembers whether the instance's own count fell, because that decides which machine is lowered
  // below.
  bool lowered = lbCountLower(instance->pendingClients);
  if (lowered) {
    lbMachineLowerPending(processor, lbInstanceMachine(instance));
    lbCellLower(server->cluster->pendingClients);
  }
  // The machine is lowered once per client: through the parent only when the instance had nothing
  // to lower. With instance 0 and parent 2, the parent falls to 1 and its machine is lowered; with
  // 1 and 2, both fall but only the instance's machine is.
  if (parent && lbCountLower(parent->pendingClients) && !lowered) lbMachineLowerPending(processor, lbInstanceMachine(parent));
}

Status lbClientResolve(LbServer* server, const uint8_t key[16], MapNode** node, LbConnInst** instance) {
  *instance = nullptr;
  *node = lbUuidMapFind(server->processor, key);
  // HQ_OK alone does not mean an instance was found; callers must look at *node too.
  if (!*node) return HQ_OK;
  *instance = lbUuidMapInstance(server->processor, server, *node);
  if (*instance) return HQ_OK;
  const auto* value = static_cast<const LbUuidMapValue*>((*node)->value);
  // The id is copied out while the entry is still held, since it is read from the entry's value.
  std::u16string id = lbTerminatedText(value ? value->instanceId : nullptr);
  HQ_LOG_MSG(server->processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, id.c_str());
  lbUuidMapUnhold(server->processor, *node);
  *node = nullptr;
  return HQ_E_INVALID_ARG;
}

void lbCellLower(LbCounterCell& cell, int64_t by) {
  int64_t now = cell.get();
  // A failed exchange reloads now, so the clamp is worked out again from the fresh value. Lowering
  // 3 by 5 stores 0; a cell already at 0 is not written.
  while (now > 0 && !cell.value.compare_exchange_weak(now, std::max<int64_t>(now - by, 0))) {
  }
}

void lbMachineClientIn(LbProcessor* processor, LbMachine* machine) {
  if (!machine) return;
  int32_t current = underLock(machine, [machine] {
    ++machine->totalClients;
    return ++machine->currentClients;
  });
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s current count raised to %u",
              int(machine->name.length), lbMachineNameText(machine), lbShownCount(current));
}

void lbMachineLowerCurrent(LbProcessor* processor, LbMachine* machine) {
  if (!machine) return;
  int32_t current = underLock(machine, [machine] {
    // A count already at 0 stays there, and the trace then shows 0 again.
    lbCountLower(machine->currentClients);
    return machine->currentClients;
  });
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s current count lowered to %u",
              int(machine->name.length), lbMachineNameText(machine), lbShownCount(current));
}

void lbMachineLowerPending(LbProcessor* processor, LbMachine* machine) {
  if (!machine) return;
  int32_t pending = underLock(machine, [machine] {
    lbCountLower(machine->pendingClients);
    return machine->pendingClients;
  });
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s pending count lowered to %u",
              int(machine->name.length), lbMachineNameText(machine), lbShownCount(pending));
}

Status lbClientTell(LbServer* server, LbConnInst* instance, uint32_t code, uint32_t opcode) {
  LbCluster* cluster = server->cluster;
  // The server's own logical server decides; the cluster's definition stands in when it has none.
  const LogicalServerDef* logical = server->definition ? server->definition->logicalServer : nullptr;
  if (!logical) logical = cluster->definition;
  LbCluster* toldCluster = cluster;
  LbConnInst* told = instance;
  if (instance->parent && !(logical && logical->pooled)) {
    told = instance->parent;
    // The algorithm told is that of the cluster the parent's peer belongs to, which may differ
    // from the server's.
    if (told->peer && told->peer->cluster) toldCluster = told->peer->cluster;
  }
  if (LbAlgorithm* algorithm = toldCluster->algorithm) {
    // A failure here returns before the peers hear of the change.
    if (Status status = algorithm->notify(toldCluster, told, code, nullptr)) return status;
  }
  // Peers are given the instance itself, even when the algorithm was told about its parent.
  return lbalgNotifyPeers(cluster, instance, opcode, nullptr, nullptr, 0);
}

void lbClientLogDone(LbServer* server, const LbConnInst* instance, uint32_t msgId) {
  Logger* logger = server->processor->runtimeLogger;
  // Leaves early so that the strings below are not built when DEBUG is off.
  if (!hqLogGate(logger, LOG_DEBUG)) return;
  const LogicalServerDef* logical = server->cluster->definition;
  // The name comes with a length, so it is copied into a string that ends in a zero for the log.
  std::u16string name = logical && logical->name ? std::u16string(logical->name, logical->nameLength) : std::u16string();
  std::u16string clusterId = lbTerminatedText(server->cluster->id);
  const LbMachine* machine = lbInstanceMachine(instance);
  uint32_t port = instance->endpoint ? instance->endpoint->port : 0;
  HQ_LOG_MSG(logger, LOG_DEBUG, msgId, name.c_str(), clusterId.c_str(), lbMachineNameText(machine), port);
}

}  // namespace hq
