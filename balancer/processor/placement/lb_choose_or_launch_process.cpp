// Handing a client to a server process: the reconnect port of the process the algorithm chose, or
// an idle process of a pooled instance; and the pending-client raise every hand-out ends with.
//
// The reconnect port is asked with no instance lock held (the owning hatcher's answer may take a
// while, and its own entry locks the instance); the counts are raised afterwards under the locks.
#include <cstdint>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "balancer/processor/placement/lb_log_twice.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The port, asked again every second while the hatcher cannot give one yet, as long as the client
// has time left.
Status askPort(LbPeer* peer, CallCtx* ctx, const LbConnInst* process, uint64_t deadline, uint32_t* port) {
  for (;;) {
    Status status = lbalgRemoteGetListenPort(peer, ctx, process->id, port);
    if (status != HQ_E_LOAD_BALANCE_ERROR) return status;
    const uint64_t left = lbMsUntil(deadline, lbNowMs());
    if (left == 0) return status;
    hqWait(nullptr, 0, nullptr, nullptr, 1,
           static_cast<int32_t>(left < LB_LISTEN_PORT_PAUSE_MS ? left : LB_LISTEN_PORT_PAUSE_MS));
  }
}

// The process takes the client on port: its count and its parent's are raised under their locks.
Status hand(LbProcessor* processor, LbConnInst* process, uint32_t port) {
  if (Status status = lbalgConnInstLock(process, 1, 1, 1)) return status;
  process->listenPort = port;
  lbConnInstRaisePending(processor, process);
  return lbalgConnInstUnlock(process, 1);
}

bool reusable(Logger* logger, LbConnInst* process) {
  if (process->state != LB_INST_RUNNING) {
    HQ_LOG_TEXT(logger, LOG_TRACE, "procInst %.*s skipped because it is no longer running (%u). ",
                lbTextUnits(process->id), lbTextOf(process->id), process->state.load());
    return false;
  }
  if (process->abandoned.get() != 0 || process->stopRequested) {
    HQ_LOG_TEXT(logger, LOG_TRACE, "procInst %.*s skipped due to pending shutdown", lbTextUnits(process->id),
                lbTextOf(process->id));
    return false;
  }
  HQ_LOG_TEXT(logger, LOG_TRACE, "Checking procInst %.*s (C:%u, P:%u)", lbTextUnits(process->id),
              lbTextOf(process->id), process->currentClients, process->pendingClients);
  return process->currentClients == 0 && process->pendingClients == 0;
}

// Whether the process, looked at under its lock, may be asked for.
bool idleProcess(Logger* logger, LbConnInst* process) {
  if (lbalgConnInstLock(process, 0, 1, 0) != HQ_OK) return false;
  const bool idle = reusable(logger, process);
  lbalgConnInstUnlock(process, 0);
  return idle;
}

}  // namespace

void lbConnInstRaisePending(LbProcessor* processor, LbConnInst* instance) {
  ++instance->pendingClients;
  if (LbMachine* machine = lbInstanceMachine(instance)) {
    if (machine->lock) machine->lock->hqLockAcquire(1, 1);
    ++machine->pendingClients;
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s pending count raised to %u",
                static_cast<int>(machine->name.length), machine->name.text ? machine->name.text : u"",
                static_cast<uint32_t>(machine->pendingClients));
    if (machine->lock) machine->lock->hqLockRelease();
  }
  if (LbCluster* cluster = instance->endpoint && instance->endpoint->server ? instance->endpoint->server->cluster
                                                                             : nullptr)
    cluster->pendingClients.add(1);
  if (instance->parent) ++instance->parent->pendingClients;
}

Status lbProcInstTakePort(LbProcessor* processor, CallCtx* ctx, LbConnInst* process, uint64_t deadline,
                          LbRefusedProcesses* refused, LbProcessRoute* route) {
  *route = LbProcessRoute::NEW_PASS;
  uint32_t port = 0;
  Status status = askPort(process->peer, ctx, process, deadline, &port);
  if (status == HQ_OK) {
    if (Status locked = hand(processor, process, port)) return locked;
    *route = LbProcessRoute::CHECK;
    return HQ_OK;
  }
  refused->push_back(process);
  if (status == HQ_E_LB_NO_RECONNECT_PORTS) return HQ_OK;
  lbLogTwice(processor->runtimeLogger, status);
  if (status != HQ_E_LB_SERVER_IN_USE) lbalgContactPeer(process->peer);
  return HQ_OK;
}

Status lbConnInstReuseProcess(LbProcessor* processor, CallCtx* ctx, LbConnInst** chosen,
                              LbRefusedProcesses* refused, LbProcessRoute* route) {
  *route = LbProcessRoute::CHECK;
  LbConnInst* parent = *chosen;
  if (!parent->processInstances) return HQ_OK;
  LbCluster* cluster = parent->endpoint->server->cluster;
  // A grid instance's processes answer through this hatcher.
  LbPeer* peer = parent->peer && parent->peer->grid ? cluster->localPeer : parent->peer;
  Logger* logger = processor->runtimeLogger;
  HostMap* map = parent->processInstances;
  for (MapNode* node = map->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
    auto* process = static_cast<LbConnInst*>(node->value);
    if (process && !lbProcessRefused(*refused, process) && idleProcess(logger, process)) {
      uint32_t port = 0;
      Status status = lbalgRemoteGetListenPort(peer, ctx, process->id, &port);
      if (status == HQ_OK) {
        status = hand(processor, process, port);
        map->hqMapUnhold(node);
        if (status != HQ_OK) return status;
        HQ_LOG_TEXT(logger, LOG_TRACE, "Reusing procInst %.*s", lbTextUnits(process->id), lbTextOf(process->id));
        *chosen = process;
        return HQ_OK;
      }
      if (status != HQ_E_LOAD_BALANCE_ERROR && status != HQ_E_LB_NO_RECONNECT_PORTS) {
        map->hqMapUnhold(node);
        if (status == LB_E_RETRY_LAUNCH) {
          HQ_LOG_MSG(logger, LOG_DEBUG, status);
        } else {
          lbLogTwice(logger, status);
        }
        if (status != HQ_E_LB_SERVER_IN_USE) lbalgContactPeer(parent->peer);
        refused->push_back(process);
        *route = LbProcessRoute::NEW_PASS;
        return HQ_OK;
      }
    }
    MapNode* next = map->hqMapNext(HQ_MAP_HOLD, node);
    map->hqMapUnhold(node);
    node = next;
  }
  return HQ_OK;
}

}  // namespace hq
