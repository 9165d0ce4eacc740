// ServerChanged: another hatcher of a cluster tells this one what happened to one of its
// instances. The message is parsed, its cluster and instance found, its sender checked, and the
// change applied to the model before the algorithm hears of it. Updates that arrive while a refresh
// runs are dropped: the refresh lock is only tried, so a request thread never waits behind it.
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_peer_update.h"

#include <cstring>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

constexpr char16_t kProcessMark[] = u"_#";

void logNotFound(LbProcessor* processor, const std::u16string& id) {
  HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, id.c_str());
}

// INITINFO about a process this hatcher does not know yet names it as "<instance id>_#<uuid>":
// the instance is the process's parent, and *process receives the UUID.
Status findProcessParent(LbPeerUpdate* update, uint8_t process[16], LbConnInst** parent) {
  *parent = nullptr;
  const RuxString* connId = update->message->connId;
  const std::u16string_view key(connId->text(), connId->units());
  const size_t mark = key.find(kProcessMark);
  if (mark == std::u16string_view::npos) return HQ_OK;
  const std::u16string_view uuid = key.substr(mark + 2);
  if (uuid.size() < kGuidTextLength) return LB_E_PEER_MESSAGE_INVALID;
  Guid guid;
  if (Status status = hqGuidFromText16(uuid.data(), &guid)) return status;
  static_assert(sizeof guid == 16);
  std::memcpy(process, &guid, sizeof guid);
  *parent = lbProcessorFindConnInst(update->processor, update->cluster, key.data(), mark);
  return HQ_OK;
}

Status findInstance(LbPeerUpdate* update, uint8_t process[16], bool* processForm) {
  *processForm = false;
  const RuxString* connId = update->message->connId;
  update->instance = lbProcessorFindConnInst(update->processor, update->cluster, connId);
  if (!update->instance && connId && update->message->opcode == LB_OP_INITINFO) {
    if (Status status = findProcessParent(update, process, &update->instance)) return status;
    *processForm = update->instance != nullptr;
  }
  if (update->instance) return HQ_OK;
  logNotFound(update->processor, lbTerminatedText(connId));
  return HQ_E_INVALID_ARG;
}

// A peer that sends updates is alive: its next ping is put off by a minute.
Status scheduleContact(LbPeerUpdate* update) {
  LbProcessor* processor = update->processor;
  LbWorkItem item;
  item.kind = LB_WORK_RETRY_PEER;
  item.peer = update->instance->peer;
  StatusSink* sink = hqLogGate(processor->runtimeLogger, LOG_DEBUG) ? processor->statusSink : nullptr;
  Status status = lbQueueWork(processor, sink, update->cluster, item);
  if (status == HQ_E_NOMEM) HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, HQ_E_NOMEM);
  return status;
}

// Refresh runs under the cluster lock, which comes before any instance lock: it is not applied
// under the instance's.
Status refresh(LbPeerUpdate* update) {
  LbCluster* cluster = update->cluster;
  if (Status status = cluster->lock->hqLockAcquire(1, 1)) return status;
  cluster->lockOwner.store(hqKernel->hqTaskCurrent());
  Status status = lbClusterRefresh(update->processor, update->caller, cluster);
  cluster->lockOwner.store(nullptr);
  cluster->lock->hqLockRelease();
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(update->processor->runtimeLogger, LOG_ERROR, status);
  update->told = 0;
  return status;
}

Status applyOpcode(LbPeerUpdate* update, const uint8_t* process) {
  switch (update->message->opcode) {
    case LB_OP_NEWPARENT:
      return lbPeerUpdateNewParent(update);
    case LB_OP_REFRESH:
      return refresh(update);
    default:
      break;
  }
  LbConnInst* instance = update->instance;
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  Status status = update->message->opcode == LB_OP_INITINFO ? lbPeerUpdateInitInfo(update, process)
                                                            : lbPeerUpdateRow(update);
  lbalgConnInstUnlock(instance, 1);
  return status;
}

Status tellAlgorithm(LbPeerUpdate* update) {
  if (!update->told || !update->instance) return HQ_OK;
  LbConnInst* target = update->target;
  if (!target) {
    // A server's data is about the process that reported it (its resource, say): the process is
    // told, as the reporting hatcher's algorithm was.
    LbConnInst* instance = update->instance;
    const bool own = update->code == LB_OP_SERVERDATA;
    target = instance->parent && !own && !lbPeerUpdatePooled(update->cluster) ? instance->parent : instance;
  }
  LbCluster* cluster =
      target->endpoint && target->endpoint->server ? target->endpoint->server->cluster : update->cluster;
  LbAlgorithm* algorithm = cluster->algorithm;
  if (!algorithm || algorithm->notify(cluster, target, update->code, update->xml) == HQ_OK) return HQ_OK;
  HQ_LOG_MSG(update->processor->runtimeLogger, LOG_WARN, LB_MSG_PEER_UPDATE_REFUSED);
  return LB_MSG_PEER_UPDATE_REFUSED;
}

}  // namespace

bool lbPeerUpdatePooled(const LbCluster* cluster) {
  return cluster->definition && cluster->definition->pooled;
}

Status lbPeerUpdateApply(LbProcessor* processor, CallCtx* caller, const PeerMessage* message,
                         const RuxString* xml) {
  LbPeerUpdate update;
  update.processor = processor;
  update.caller = caller;
  update.message = message;
  update.xml = xml;
  update.code = message->opcode;
  update.cluster = lbProcessorFindCluster(processor, message->clusterId);
  if (!update.cluster) {
    logNotFound(processor, lbTerminatedText(message->clusterId));
    return HQ_E_INVALID_ARG;
  }

  if (message->opcode == LB_OP_HOSTNAMEUPDATE) {
    if (!lbCheckPeerCaller(processor, update.cluster, caller)) return SHTC_E_PEER_NOT_AUTHORIZED;
    if (Status status = lbPeerUpdateHostName(&update)) return status;
  } else {
    uint8_t process[16] = {};
    bool processForm = false;
    if (Status status = findInstance(&update, process, &processForm)) return status;
    if (!lbCheckPeerCaller(processor, update.cluster, caller)) return SHTC_E_PEER_NOT_AUTHORIZED;
    if (Status status = scheduleContact(&update)) return status;
    if (Status status = applyOpcode(&update, processForm ? process : nullptr)) return status;
  }

  if (Status status = tellAlgorithm(&update)) return status;
  LbConnInst* instance = update.instance;
  if (instance) {
    const std::u16string id = lbTerminatedText(instance->id);
    HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, LB_MSG_PEER_UPDATE, id.c_str(), message->opcode);
  }
  // A process whose launch ended in a status is gone from its parent's processes.
  if (message->opcode == LB_OP_STATUS && instance && instance->parent)
    lbConnInstDropProcess(instance->parent, instance);
  return HQ_OK;
}

Status lbProcessorServerChanged(LbProcessor* processor, CallCtx* ctx, const RuxString* xml) {
  auto fail = [ctx](Status status) { return ctx ? lbalgFailCall(ctx, status) : status; };
  if (Status status = lbProcessorCheckRunning(processor)) return fail(status);
  if (Status status = processor->refreshLock->hqLockAcquire(0, 0)) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                "A refresh is in progress, so this update will be ignored.");
    return fail(status);
  }
  PeerMessage* message = nullptr;
  Status status = lbalgParsePeerMessage(processor, xml, &message);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
  } else {
    status = lbPeerUpdateApply(processor, ctx, message, xml);
    lbalgPeerMessageDestroy(message);
  }
  processor->refreshLock->hqLockRelease();
  return status == HQ_OK ? HQ_OK : fail(status);
}

}  // namespace hq
