// The opcodes a peer message applies under the instance lock: the sender's report of a client
// placed, arrived, gone or expired, of a server started, registered, stopping or failed, and of a
// process added. Counts the parent publishes (the instance's, the machine's, the cluster's) never
// go below 0: a report that would take one past it (a client removed twice, or before its add
// arrived) leaves it at 0, since a negative count would steer the algorithms wrongly.
#include <cstring>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_pending_launch.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/mem_pool.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

bool multiBridge(const LbConnInst* instance) {
  return instance->endpoint && instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE;
}

bool perClientServer(const LbConnInst* instance) {
  const LbServer* server = instance->endpoint ? instance->endpoint->server : nullptr;
  return server && server->definition && server->definition->perClientLaunch;
}

// The UUID text of a Data element that starts with UUID.
Status messageUuid(const LbPeerUpdate* update, uint8_t uuid[16]) {
  if (!update->message->uuidText) return LB_E_PEER_MESSAGE_INVALID;
  Guid guid;
  if (Status status = hqGuidFromText16(update->message->uuidText, &guid)) return status;
  static_assert(sizeof guid == 16);
  std::memcpy(uuid, &guid, sizeof guid);
  return HQ_OK;
}

Status clientAssigned(LbPeerUpdate* update) {
  LbConnInst* instance = update->instance;
  instance->pendingClients = lbCountAdd(instance->pendingClients, 1);
  lbPeerMachineCount(update->processor, lbInstanceMachine(instance), LB_MACHINE_PENDING_UP);
  update->cluster->pendingClients.add(1);
  const LbPeer* peer = instance->peer;
  if (!peer || !(peer->isLocal || peer->grid)) return HQ_OK;
  // The owner's timer expires the client unless it arrives; it starts watching the instance's
  // stamps with the first.
  Status status = lbConnInstAddPendingStamp(instance, lbNowMs());
  if (status == HQ_OK && instance->pendingStampCount == 1) lbWakeTimer(update->processor);
  return status;
}

Status clientRemoved(LbPeerUpdate* update) {
  LbConnInst* instance = update->instance;
  LbCluster* cluster = update->cluster;
  if (lbCountLower(instance->currentClients) && instance->abandoned.get() == 0)
    lbPeerMachineCount(update->processor, lbInstanceMachine(instance), LB_MACHINE_CURRENT_DOWN);
  if (instance->parent) lbCountLower(instance->parent->currentClients);
  if (perClientServer(instance) && !multiBridge(instance) && !lbPeerUpdatePooled(cluster))
    lbCellLower(cluster->runningServers);
  lbCellLower(cluster->connectedClients);
  return HQ_OK;
}

Status clear(LbPeerUpdate* update) {
  LbConnInst* instance = update->instance;
  if (instance->currentClients > 0) lbCellLower(update->cluster->connectedClients, instance->currentClients);
  lbConnInstClearFromPeer(instance, LB_INST_IDLE);
  lbCellLower(update->cluster->runningServers);
  return HQ_OK;
}

Status clientAdded(LbPeerUpdate* update) {
  LbProcessor* processor = update->processor;
  LbCluster* cluster = update->cluster;
  LbConnInst* instance = update->instance;
  LbConnInst* parent = instance->parent;
  instance->currentClients = lbCountAdd(instance->currentClients, 1);
  instance->totalClients = lbCountAdd(instance->totalClients, 1);
  if (instance->abandoned.get() == 0)
    lbPeerMachineCount(processor, lbInstanceMachine(instance), LB_MACHINE_CURRENT_UP);
  if (parent) {
    parent->currentClients = lbCountAdd(parent->currentClients, 1);
    parent->totalClients = lbCountAdd(parent->totalClients, 1);
  }
  if (instance->pendingStamps) lbConnInstDropOldestPending(instance);
  if (parent && parent->pendingStamps) lbConnInstDropOldestPending(parent);
  // The client was pending on the instance, or on its parent when the process came after it.
  if (instance->pendingClients > 0) {
    --instance->pendingClients;
    lbPeerMachineCount(processor, lbInstanceMachine(instance), LB_MACHINE_PENDING_DOWN);
    if (parent) lbCountLower(parent->pendingClients);
    lbCellLower(cluster->pendingClients);
  } else if (parent && parent->pendingClients > 0) {
    --parent->pendingClients;
    lbPeerMachineCount(processor, lbInstanceMachine(parent), LB_MACHINE_PENDING_DOWN);
    lbCellLower(cluster->pendingClients);
  }
  cluster->connectedClients.add(1);
  cluster->successfulClients.add(1);
  return HQ_OK;
}

Status pendingExpired(LbPeerUpdate* update) {
  LbConnInst* instance = update->instance;
  if (instance->pendingStamps) lbConnInstDropOldestPending(instance);
  if (instance->pendingClients <= 0) return HQ_OK;
  --instance->pendingClients;
  lbPeerMachineCount(update->processor, lbInstanceMachine(instance), LB_MACHINE_PENDING_DOWN);
  lbCellLower(update->cluster->pendingClients);
  return HQ_OK;
}

// A launch's result on the sender: the status its Data carries (0 without one).
Status launchStatus(LbPeerUpdate* update) {
  TypedValue* value = nullptr;
  Status status = 0;
  if (lbalgParseDataXml(update->processor, update->xml, u"Status", 6, HQ_TV_INTEGER, &value) == HQ_OK &&
      value)
    status = Status(value->value.i32);
  lbalgFreeDataValue(update->processor, value);
  lbConnInstLowerPending(update->instance, status);
  return HQ_OK;
}

Status processAdded(LbPeerUpdate* update) {
  uint8_t uuid[16];
  if (Status status = messageUuid(update, uuid)) return status;
  LbConnInst* instance = update->instance;
  instance->state = LB_INST_RUNNING;
  LbConnInst* process = nullptr;
  if (Status status = lbalgAddProcInst(update->processor, instance, uuid, &process)) {
    HQ_LOG_MSG_ERROR(update->processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  if (process->state != LB_INST_RUNNING) {
    update->cluster->runningServers.add(1);
    process->state = LB_INST_RUNNING;
  }
  update->target = process;
  return HQ_OK;
}

Status registered(LbPeerUpdate* update) {
  uint8_t uuid[16];
  if (Status status = messageUuid(update, uuid)) return status;
  LbConnInst* instance = update->instance;
  std::memcpy(instance->uuid, uuid, sizeof instance->uuid);
  if (instance->state == LB_INST_RUNNING) return HQ_OK;
  update->cluster->runningServers.add(1);
  instance->state = LB_INST_RUNNING;
  return HQ_OK;
}

// The sender's child asks for the parent role to move (to the peer it names, or to the first
// child): the reset runs on the worker pool.
Status newParentNotice(LbPeerUpdate* update) {
  LbProcessor* processor = update->processor;
  LbText name;
  LbPeer* target = nullptr;
  if (lbPeerUpdateDataText(update, u"NewParent", 9, &name) == HQ_OK)
    target = lbClusterFindPeer(update->cluster, name.text, uint32_t(name.length));
  lbPoolTextFree(processor->pool, &name);
  LbWorkItem item;
  item.kind = LB_WORK_RESET;
  item.cluster = update->cluster;
  item.peer = target;
  Status status = lbQueueWork(processor, processor->statusSink, update->cluster, item);
  if (status == HQ_E_NOMEM) HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, HQ_E_NOMEM);
  return status;
}

}  // namespace

Status lbPeerUpdateRow(LbPeerUpdate* update) {
  LbConnInst* instance = update->instance;
  switch (update->message->opcode) {
    case LB_OP_CLIENTASSIGNED:
      return clientAssigned(update);
    case LB_OP_CLIENTREMOVED:
      return clientRemoved(update);
    case LB_OP_CLEAR:
      return clear(update);
    case LB_OP_CLIENTADDED:
      return clientAdded(update);
    case LB_OP_SHUTDOWN:
      if (instance->state == LB_INST_RUNNING) instance->state = LB_INST_STOPPING;
      return HQ_OK;
    case LB_OP_RETRYEXPIRED: {
      LbConnInst* failed = instance->parent ? instance->parent : instance;
      if (failed->state == LB_INST_FAILED) failed->state = LB_INST_IDLE;
      return HQ_OK;
    }
    case LB_OP_STARTED:
      update->cluster->runningServers.add(1);
      instance->state = LB_INST_RUNNING;
      return HQ_OK;
    case LB_OP_PENDINGEXPIRED:
      return pendingExpired(update);
    case LB_OP_STATUS:
      return launchStatus(update);
    case LB_OP_IDLE:
      instance->state = LB_INST_IDLE;
      return HQ_OK;
    case LB_OP_PROCESSADDED:
      return processAdded(update);
    case LB_OP_PROCESSENDED:
      return lbPeerUpdateProcessEnded(update);
    case LB_OP_REGISTERED:
      return registered(update);
    case LB_OP_NEWPARENTNOTICE:
      return newParentNotice(update);
    default:
      // RESERVED2, SERVERDATA, CLUSTERSTART and unknown opcodes change nothing here; the
      // algorithm still hears of them.
      return HQ_OK;
  }
}

}  // namespace hq
