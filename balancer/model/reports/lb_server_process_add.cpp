// A launched server process joins load balancing. In a cluster of hatchers the process gets a
// process instance of its own under the connection instance that launched it; in a cluster whose
// servers are their own peers the connection instance itself runs the process.
#include <cstring>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/model/reports/lb_server_process.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

void logSkipped(const LbServer* server, const LbConnInst* instance) {
  const LbEndpoint* endpoint = instance->endpoint;
  HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
              "Process add request for connection %s (%.*s:%u) is being skipped due to previous server failure.",
              lbTerminatedText(endpoint->id).c_str(), lbInstanceMachineNameLength(instance),
              lbInstanceMachineName(instance), endpoint->port);
}

// Under the connection instance's lock (parent first): the process instance that runs the process
// from now on, running, with the client that waits for it pending unless the process registered
// itself (a registration counts its clients as it adds them).
Status addProcessInstance(LbServer* server, LbConnInst* instance, const uint8_t key[16], bool reregistered,
                          LbConnInst** out) {
  LbProcessor* processor = server->processor;
  instance->state = LB_INST_RUNNING;
  LbConnInst* process = nullptr;
  Status status = lbalgAddProcInst(processor, instance, key, &process);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    lbalgConnInstUnlock(instance, 1);
    return status;
  }
  // The algorithm hears of the process itself (a process instance's counts are its parent's): a
  // process that later registers is then known to it as one already reported started.
  lbTellAlgorithm(server->cluster, process, LB_OP_PROCESSADDED);
  lbalgConnInstUnlock(instance, 1);
  if ((status = lbalgConnInstLock(process, 1, 1, 0)) != HQ_OK) return status;
  process->state = LB_INST_RUNNING;
  std::memcpy(process->uuid, key, sizeof process->uuid);
  if (!reregistered) ++process->pendingClients;
  *out = process;
  return HQ_OK;
}

}  // namespace

Status LbServer::lbServerAddProcess(StatusSink*, const uint8_t key[16]) {
  if (!lbServerBridgeInstance(this) || !key) return HQ_E_INVALID_ARG;
  if (Status status = lbServerRunningCheck(this)) return status;
  Logger* logger = processor->runtimeLogger;
  if (MapNode* node = lbUuidMapFind(processor, key)) {
    HQ_LOG_MSG(logger, LOG_ERROR, LB_MSG_PROCESS_ADD, lbTerminatedText(id).c_str());
    lbUuidMapUnhold(processor, node);
    return HQ_OK;
  }
  if (endpoints.count > 0) {
    std::u16string name = definition && definition->name.text
                              ? std::u16string(definition->name.text, definition->name.length)
                              : std::u16string();
    HQ_LOG_MSG(logger, LOG_ERROR, LB_MSG_PROCESS_ADD_HOST, name.c_str(), lbTerminatedText(id).c_str());
    return LB_MSG_PROCESS_ADD;
  }
  LbConnInst* instance = lbServerProcessInstance(this, key);
  if (!instance) return HQ_E_INVALID_ARG;

  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  bool reregistered = instance->state == LB_INST_REREGISTERED;
  if (instance->state == LB_INST_FAILED) {
    logSkipped(this, instance);
    return lbalgConnInstUnlock(instance, 1);
  }
  LbConnInst* runs = instance;
  uint32_t opcode = LB_OP_REGISTERED;
  if (cluster->peerObject == LB_PEER_OBJECT_HATCHER) {
    if (Status status = addProcessInstance(this, instance, key, reregistered, &runs)) return status;
    opcode = LB_OP_PROCESSADDED;
  } else {
    instance->state = LB_INST_RUNNING;
    std::memcpy(instance->uuid, key, sizeof instance->uuid);
    lbTellAlgorithm(cluster, instance, LB_OP_REGISTERED);
  }
  Status inserted = lbUuidMapInsert(processor, runs);
  lbalgConnInstUnlock(runs, runs == instance ? 1 : 0);
  if (inserted != HQ_OK) return HQ_E_NOMEM;
  cluster->runningServersLocal.add(1);
  cluster->runningServers.add(1);

  Status status = lbalgNotifyPeers(cluster, runs, opcode, nullptr, nullptr, 0);
  if (status == HQ_OK)
    HQ_LOG_MSG(logger, LOG_DEBUG, LB_MSG_PROCESS_ADDED, lbTerminatedText(runs->endpoint->id).c_str(),
               std::u16string(lbInstanceMachineName(runs), size_t(lbInstanceMachineNameLength(runs))).c_str(),
               runs->endpoint->port);
  return status;
}

}  // namespace hq
