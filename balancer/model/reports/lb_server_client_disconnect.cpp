// A launched server's process has ended: a MultiBridge instance is cleared (a process instance
// ends), a Bridge instance gives back its client and becomes idle once it has none, and the
// running counts fall.
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/lb_processor.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_map.h"
#include "runtime/guid/guid_text.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

// What the disconnect tells: `code` to the algorithm, nothing at all when `tell` is false.
struct Outcome {
  Status status = HQ_OK;
  bool tell = false;
  uint32_t code = 0;
};

bool isQueuePollingServer(const LogicalServerDef* logical) {
  static constexpr char16_t kPolling[] = u"MQPollingServer";
  return logical && logical->classId &&
         hqStrEqualNoCase16(logical->classId, logical->classIdLength, kPolling, sizeof(kPolling) / 2 - 1);
}

// A polling cluster's servers leave on its stop message, which its threads put once the processor
// is stopping (begin-stop ends their sessions): their ends count then too, so that each session's
// end reaches the algorithm. No other server's does, and none once the stop proper holds the state
// lock to tear the clusters down.
Status acceptEnd(LbServer* server) {
  if (isQueuePollingServer(server->cluster->definition) &&
      lbProcessorCheckState(server->processor, LB_STATE_STOPPING) == HQ_OK)
    return HQ_OK;
  return lbServerRunningCheck(server);
}

// A MultiBridge instance (or a process instance of one) loses every client and is cleared.
Outcome clearInstance(LbServer* server, LbConnInst* instance, bool wasAbandoned) {
  if (Status status = lbalgConnInstLock(instance, 1, 1, 0)) return {status};
  lbCellLower(server->cluster->connectedClients, instance->currentClients);
  lbUuidMapRemove(server->processor, instance->uuid);
  lbConnInstClearFromPeer(instance, LB_INST_IDLE);
  Outcome outcome{HQ_OK, true, wasAbandoned ? uint32_t(LB_OP_PROCESSENDED) : LB_OP_CLEAR};
  outcome.status = lbalgConnInstUnlock(instance, 0);
  return outcome;
}

// A Bridge instance: its process served one client at a time.
Outcome releaseBridge(LbServer* server, LbConnInst* instance, bool wasAbandoned) {
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return {status};
  if (instance->state == LB_INST_FAILED) return {lbalgConnInstUnlock(instance, 1)};
  Outcome outcome{HQ_OK, true, LB_OP_CLIENTREMOVED};
  if (lbCountLower(instance->currentClients)) {
    lbCellLower(server->cluster->connectedClients);
    // An abandoned process's clients never reached the machine's or the parent's counts.
    if (!wasAbandoned) {
      lbMachineLowerCurrent(server->processor, lbInstanceMachine(instance));
      if (instance->parent) lbCountLower(instance->parent->currentClients);
    }
  }
  // Clients still on their way to an ended process never arrive: their pending places go as an
  // arrival's would. Nothing else would take them: the process instance leaves its parent, and a
  // grid-launched pool's stamps never expire, so the parent would count them for good and pass
  // over its free processes.
  if (instance->parent && !wasAbandoned)
    while (instance->pendingClients > 0) lbClientEndPending(server, instance);
  if (instance->currentClients == 0) {
    lbUuidMapRemove(server->processor, instance->uuid);
    instance->state = LB_INST_IDLE;
    const LogicalServerDef* logical = server->definition ? server->definition->logicalServer : nullptr;
    bool perClient = server->definition && server->definition->perClientLaunch;
    if (!perClient || isQueuePollingServer(logical ? logical : server->cluster->definition)) outcome.code = LB_OP_CLEAR;
  }
  outcome.status = lbalgConnInstUnlock(instance, 1);
  return outcome;
}

// A process instance leaves its parent's list (which destroys it) and the running counts. The
// caller holds nothing of it any more.
void endProcessInstance(LbServer* server, LbConnInst* parent, const uint8_t uuid[16]) {
  LbCluster* cluster = server->cluster;
  char16_t text[kGuidTextLength];
  hqGuidToText16(reinterpret_cast<const Guid*>(uuid), text);
  if (lbalgConnInstLock(parent, 1, 1, 1) != HQ_OK) return;
  if (MapNode* node = parent->processInstances ? parent->processInstances->hqMapFind(
                                                     0, text, uint32_t(sizeof(text)))
                                               : nullptr) {
    parent->processInstances->hqMapRemove(0, node);
    lbCellLower(cluster->runningServers);
    if (parent->peer && parent->peer->isLocal) lbCellLower(cluster->runningServersLocal);
  }
  if (parent->endpoint->kind != LB_ENDPOINT_MULTIBRIDGE && parent->processCount.get() <= 0)
    parent->state = LB_INST_IDLE;
  lbalgConnInstUnlock(parent, 1);
}

}  // namespace

Status LbServer::lbServerClientDisconnect(StatusSink*, const uint8_t key[16]) {
  if (!lbServerBridgeInstance(this)) return HQ_E_INVALID_ARG;
  if (Status status = acceptEnd(this)) return status;
  MapNode* node = nullptr;
  LbConnInst* instance = nullptr;
  if (Status status = lbClientResolve(this, key, &node, &instance)) return status;
  if (!node) return HQ_OK;

  bool wasAbandoned = instance->abandoned.swap(1, 0);
  Outcome outcome = instance->endpoint->kind != LB_ENDPOINT_BRIDGE ? clearInstance(this, instance, wasAbandoned)
                                                                   : releaseBridge(this, instance, wasAbandoned);
  if (outcome.status != HQ_OK) {
    lbUuidMapUnhold(processor, node);
    return outcome.status;
  }
  Status status = HQ_OK;
  if (outcome.tell) {
    uint32_t opcode = instance->parent ? uint32_t(LB_OP_PROCESSENDED) : outcome.code;
    status = lbClientTell(this, instance, outcome.code, opcode);
  }
  lbClientLogDone(this, instance, LB_MSG_CLIENT_DISCONNECTED);

  LbConnInst* parent = instance->parent;
  if (!parent) {
    lbCellLower(cluster->runningServers);
    lbCellLower(cluster->runningServersLocal);
    lbUuidMapUnhold(processor, node);
    return status;
  }
  const LogicalServerDef* logical = cluster->definition;
  if (logical && logical->gridLaunch && !(instance->peer && instance->peer->isLocal))
    lbCellLower(cluster->runningServersLocal);
  uint8_t uuid[16];
  std::copy(instance->uuid, instance->uuid + 16, uuid);
  lbUuidMapRemove(processor, uuid);
  lbUuidMapUnhold(processor, node);
  endProcessInstance(this, parent, uuid);
  return status;
}

}  // namespace hq
