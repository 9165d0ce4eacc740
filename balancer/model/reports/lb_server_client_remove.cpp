// A launched server reports a client out: the instance's counts fall; its last client starts the
// idle time, or, for an abandoned process, asks for the process to be stopped shortly.
#include <string>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/reports/lb_ignored_clients.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_running_check.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// How long after its last client leaves an abandoned process is stopped.
constexpr uint64_t kAbandonedStopMs = 2000;

void logIgnored(LbServer* server) {
  const LogicalServerDef* logical = server->cluster->definition;
  std::u16string clusterId(server->cluster->id ? server->cluster->id->text() : u"",
                           server->cluster->id ? server->cluster->id->units() : 0);
  HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
              "Ignoring request to remove client in cluster %.*s (%s) as this client is not tracked by load balancing.",
              int(logical ? logical->nameLength : 0), logical ? logical->name : u"", clusterId.c_str());
}

// The last client of an abandoned process left: the timer thread stops it once the deadline
// passes. Neither the algorithm nor the peers counted the process's clients.
void leaveAbandoned(LbServer* server, LbConnInst* instance) {
  LbProcessor* processor = server->processor;
  uint32_t port = instance->endpoint->port;
  if (instance->currentClients == 0) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                "Requesting server (%.*s) %.*s:%u to be stopped due to last client leaving abandoned process.",
                int(instance->id ? instance->id->units() : 0), instance->id ? instance->id->text() : u"",
                lbInstanceMachineNameLength(instance), lbInstanceMachineName(instance), port);
    instance->stopRequested = 1;
    instance->idleDeadline = lbNowMs() + kAbandonedStopMs;
    lbWakeTimer(processor);
  }
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "Bypassing remove client action for %.*s:%u due to current abandoned state.",
              lbInstanceMachineNameLength(instance), lbInstanceMachineName(instance), port);
}

}  // namespace

Status LbServer::lbServerRemoveClient(StatusSink*, const char16_t* client, uint32_t clientLength,
                                      const uint8_t key[16]) {
  if (!lbServerBridgeInstance(this)) return HQ_E_INVALID_ARG;
  if (Status status = lbServerRunningCheck(this)) return status;
  // The server's own peer disconnected: the one report that follows is not a client leaving.
  if (skipNextClientOut.swap(1, 0)) return HQ_OK;
  MapNode* node = nullptr;
  LbConnInst* instance = nullptr;
  if (Status status = lbClientResolve(this, key, &node, &instance)) return status;
  if (!node) return HQ_OK;
  lbUuidMapUnhold(processor, node);
  // The end of the process counts as its client leaving (lbServerClientDisconnect).
  if (definition && definition->perClientLaunch) return HQ_OK;

  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  // Only a client that was recorded as ignored is ignored: one that load balancing placed leaves
  // its count whatever text it reports.
  if (client && clientLength > 0 && lbIgnoredClientTake(instance, client, clientLength)) {
    if (Status status = lbalgConnInstUnlock(instance, 1)) return status;
    logIgnored(this);
    return HQ_OK;
  }

  bool counted = lbCountLower(instance->currentClients);
  bool abandoned = instance->abandoned.get() != 0;
  if (counted && !abandoned) {
    lbMachineLowerCurrent(processor, lbInstanceMachine(instance));
    if (instance->parent) lbCountLower(instance->parent->currentClients);
  }
  lbCellLower(cluster->connectedClients);
  if (abandoned) {
    leaveAbandoned(this, instance);
    return lbalgConnInstUnlock(instance, 1);
  }
  if (instance->currentClients == 0 && idleTimeoutMs != 0xFFFFFFFFu) {
    instance->idleDeadline = lbNowMs() + idleTimeoutMs;
    lbWakeTimer(processor);
  }
  uint32_t state = instance->state;
  if (Status status = lbalgConnInstUnlock(instance, 1)) return status;

  if (counted) {
    uint32_t opcode = state == LB_INST_STOPPING ? LB_OP_SHUTDOWN : LB_OP_CLIENTREMOVED;
    if (Status status = lbClientTell(this, instance, LB_OP_CLIENTREMOVED, opcode)) return status;
  }
  lbClientLogDone(this, instance, LB_MSG_CLIENT_REMOVED);
  return HQ_OK;
}

}  // namespace hq
