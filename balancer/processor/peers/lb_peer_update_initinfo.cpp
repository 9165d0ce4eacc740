// INITINFO: a child that joins (or joins again) sends the whole state of each of its instances and
// processes. The instance takes the sender's counts; the machine and the cluster move by the
// difference from what this hatcher held for it, so a state sent twice is counted once.
#include <algorithm>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void moveCell(LbCounterCell& cell, int64_t delta) {
  if (delta > 0) cell.add(delta);
  if (delta < 0) lbCellLower(cell, -delta);
}

// A process of the sender that this hatcher did not know: made under its parent, running.
Status addProcess(LbPeerUpdate* update, const uint8_t uuid[16], const PeerInstanceState& sent) {
  LbConnInst* parent = update->instance;
  LbConnInst* process = nullptr;
  if (Status status = lbalgAddProcInst(update->processor, parent, uuid, &process)) {
    HQ_LOG_MSG_ERROR(update->processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  if (Status status = lbalgConnInstLock(process, 1, 1, 0)) return status;
  process->state = LB_INST_RUNNING;
  parent->state = LB_INST_RUNNING;
  update->cluster->runningServers.add(1);
  process->currentClients = sent.currentClients;
  process->totalClients = sent.totalClients;
  process->pendingClients = sent.pendingClients;
  lbalgConnInstUnlock(process, 0);
  parent->currentClients = lbCountAdd(parent->currentClients, sent.currentClients);
  parent->totalClients = lbCountAdd(parent->totalClients, sent.totalClients);
  parent->pendingClients = lbCountAdd(parent->pendingClients, sent.pendingClients);
  return HQ_OK;
}

}  // namespace

Status lbPeerUpdateInitInfo(LbPeerUpdate* update, const uint8_t* process) {
  const PeerInstanceState* sent = update->message->instance;
  if (update->message->dataKind != LB_DATA_INSTANCE || !sent) return LB_E_PEER_MESSAGE_INVALID;
  LbCluster* cluster = update->cluster;
  LbConnInst* instance = update->instance;
  // Counts past 2^31 arrive negative: none is taken below 0.
  PeerInstanceState counts = *sent;
  counts.currentClients = std::max(sent->currentClients, 0);
  counts.pendingClients = std::max(sent->pendingClients, 0);
  counts.totalClients = std::max(sent->totalClients, 0);
  sent = &counts;
  int32_t current = sent->currentClients;
  int32_t pending = sent->pendingClients;
  int32_t total = sent->totalClients;
  if (process) {
    if (Status status = addProcess(update, process, *sent)) return status;
  } else {
    if (sent->state == LB_INST_RUNNING && instance->state != LB_INST_RUNNING) {
      const bool oneServer = cluster->peerObject == LB_PEER_OBJECT_SERVER ||
                             (instance->endpoint && instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE);
      cluster->runningServers.add(oneServer ? 1 : sent->currentClients);
      std::copy(sent->uuid, sent->uuid + sizeof sent->uuid, instance->uuid);
    }
    current -= std::max(instance->currentClients, 0);
    pending -= std::max(instance->pendingClients, 0);
    total -= std::max(instance->totalClients, 0);
    instance->state = sent->state;
    instance->currentClients = sent->currentClients;
    instance->totalClients = sent->totalClients;
    instance->pendingClients = sent->pendingClients;
  }
  lbPeerMachineInitInfo(update->processor, lbInstanceMachine(instance), current, pending, total);
  moveCell(cluster->connectedClients, current);
  moveCell(cluster->pendingClients, pending);
  // FailedTO crosses hatchers as a realtime time; here it is a local deadline again.
  instance->retryAt = instance->state == LB_INST_FAILED ? lbRealtimeToDeadlineMs(sent->retryAt) : 0;
  // Recounted off this call: the count walks every instance and writes the cluster's counts,
  // which takes the cluster lock, and this call holds only the one instance's lock.
  LbWorkItem recount;
  recount.kind = LB_WORK_RECOUNT;
  recount.cluster = cluster;
  if (cluster->algorithm) lbQueueWork(update->processor, nullptr, cluster, recount);
  return HQ_OK;
}

}  // namespace hq
