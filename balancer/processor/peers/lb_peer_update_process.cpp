// PROCESSENDED: a server process of the sender ended. Its process instance leaves its parent, the
// running servers and the clients it still had are counted out, and a process that never served
// its pending client gives that client up.
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "hq/host_map.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

constexpr uint32_t kUuidKeyBytes = uint32_t(kGuidTextLength * sizeof(char16_t));

// The process instance's entry, held; the map keys are the upper-case text the model writes,
// so a sender's text in other case finds them too.
MapNode* findProcess(const LbPeerUpdate* update) {
  HostMap* processes = update->instance->processInstances;
  if (!processes || !update->message->uuidText) return nullptr;
  Guid guid;
  char16_t key[kGuidTextLength];
  if (hqGuidFromText16(update->message->uuidText, &guid) != HQ_OK || hqGuidToText16(&guid, key) != HQ_OK)
    return nullptr;
  return processes->hqMapFind(HQ_MAP_HOLD, key, kUuidKeyBytes);
}

void countOut(LbPeerUpdate* update, LbConnInst* process) {
  LbProcessor* processor = update->processor;
  LbCluster* cluster = update->cluster;
  LbConnInst* parent = update->instance;
  lbCellLower(cluster->runningServers);
  const bool bridge = parent->endpoint && parent->endpoint->kind == LB_ENDPOINT_BRIDGE;
  if (bridge && !lbPeerUpdatePooled(cluster))
    lbCellLower(cluster->connectedClients);
  else if (process->currentClients > 0)
    lbCellLower(cluster->connectedClients, process->currentClients);

  if (process->state == LB_INST_FAILED) {
    const int32_t pending = process->pendingClients;
    process->pendingClients = 0;
    lbPeerMachinePendingLower(processor, lbInstanceMachine(process), pending);
  } else if (process->currentClients > 0) {
    --process->currentClients;
    if (process->abandoned.get() == 0)
      lbPeerMachineCount(processor, lbInstanceMachine(process), LB_MACHINE_CURRENT_DOWN);
    lbCountLower(parent->currentClients);
  } else if (lbCountLower(parent->currentClients)) {
    if (parent->abandoned.get() == 0)
      lbPeerMachineCount(processor, lbInstanceMachine(parent), LB_MACHINE_CURRENT_DOWN);
    if (parent->parent) lbCountLower(parent->parent->currentClients);
  }
}

}  // namespace

Status lbPeerUpdateProcessEnded(LbPeerUpdate* update) {
  LbConnInst* parent = update->instance;
  if (MapNode* node = findProcess(update)) {
    auto* process = static_cast<LbConnInst*>(node->value);
    if (lbalgConnInstLock(process, 1, 1, 0) == HQ_OK) {
      countOut(update, process);
      lbalgConnInstUnlock(process, 0);
    }
    parent->processInstances->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  }
  const LbServer* server = parent->endpoint ? parent->endpoint->server : nullptr;
  if (server && server->definition && server->definition->perClientLaunch &&
      !lbPeerUpdatePooled(update->cluster))
    update->code = LB_OP_CLIENTREMOVED;
  return HQ_OK;
}

}  // namespace hq
