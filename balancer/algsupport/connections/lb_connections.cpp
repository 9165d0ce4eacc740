// Starting and stopping the server process behind a connection instance. A local start hands the
// launch to the core with no instance lock held, since the core waits there until the launched
// server connects back; meanwhile the instance reads as starting, which keeps other starts off it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/lb_opcodes.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// A failed instance is tried again this long after the failure.
constexpr uint64_t kRetryDelayMs = 60000;

LbServer* serverOf(const LbConnInst* instance) { return instance->endpoint->server; }

// The caller holds the instance's locks.
void markFailed(LbProcessor* processor, LbConnInst* instance) {
  instance->state = LB_INST_FAILED;
  instance->retryAt = lbNowMs() + kRetryDelayMs;
  lbWakeTimer(processor);
}

Status launch(LbProcessor* processor, StatusSink* sink, LbServer* server, uint32_t port,
              const uint8_t uuid[16], int32_t waitMs) {
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (!callbacks || !callbacks->launchOnPort) return HQ_E_NOT_SUPPORTED;
  const RuxString* id = server->id;
  return callbacks->launchOnPort(callbacks, sink, lbTextOf(id), id ? id->units() : 0, port,
                                 uuid, waitMs);
}

// Step 12: what a failed launch means for the instance and for the caller. The caller holds the
// instance's locks.
Status failedLaunch(LbProcessor* processor, LbConnInst* instance, Status launchStatus) {
  markFailed(processor, instance);
  lbUuidMapRemoveOwn(processor, instance);
  if (launchStatus == HQ_E_TIMEOUT) return LB_E_NO_INSTANCE;
  if (launchStatus == LB_E_SERVER_ENDED) {
    lbalgFailSiblingInsts(instance);
    lbWakeTimer(processor);
    return LB_E_SERVER_ENDED;
  }
  if (launchStatus == LB_E_RETRY_LAUNCH) {
    LbServer* server = serverOf(instance);
    const LbServerDefCopy* definition = server->definition;
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, LB_MSG_LAUNCH_FAILED,
                     definition && definition->name.text ? definition->name.text : u"",
                     server->id ? server->id->text() : u"");
  }
  return LB_E_LAUNCH_FAILED;
}

// The start of an instance of another peer: its owner is asked, with no instance lock held while
// the call is under way, and reports its own instances to the parent.
Status startRemote(LbProcessor* processor, LbConnInst* instance) {
  LbPeer* peer = instance->peer;
  LbCluster* cluster = lbInstanceCluster(instance);
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  uint8_t active = 0;
  uint8_t serverUuid[16] = {};
  Status status = lbalgRemoteStartServer(peer, bound.get(), instance->id, instance->endpoint->port,
                                         &active, serverUuid);
  if (status != HQ_OK) {
    lbalgContactPeer(peer);
    return LB_E_LAUNCH_FAILED;
  }
  status = lbalgConnInstLock(instance, 1, 1, 1);
  if (status != HQ_OK) return status;
  uint32_t code = LB_OP_STATUS;
  if (active) {
    cluster->runningServers.add(1);
    instance->state = LB_INST_RUNNING;
    code = LB_OP_STARTED;
  } else {
    markFailed(processor, instance);
  }
  status = lbalgConnInstUnlock(instance, 1);
  if (status == HQ_OK) lbTellAlgorithm(cluster, instance, code);
  return status;
}

// Step 3: with an algorithm that starts process instances, the start applies to a new process
// instance under the locked instance. Returns it locked (with its parent), or the failure with
// nothing locked.
Status startProcessInstance(LbProcessor* processor, LbConnInst* parent, const uint8_t uuid[16],
                            LbConnInst** started) {
  Status status = lbalgAddProcInst(processor, parent, uuid, started);
  lbalgConnInstUnlock(parent, 1);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  // A process instance that cannot be locked stays idle under its parent.
  return lbalgConnInstLock(*started, 1, 1, 1);
}

}  // namespace

int32_t lbalgLaunchWaitMs(uint32_t availabilityMs, uint64_t deadline, uint64_t now) {
  int64_t wait = availabilityMs ? std::min<int64_t>(availabilityMs, INT32_MAX) : -1;
  if (!deadline) return int32_t(wait);
  int64_t left = std::max<int64_t>(int64_t(std::min<uint64_t>(lbMsUntil(deadline, now), INT32_MAX)), 1);
  return int32_t(wait < 0 || left < wait ? left : wait);
}

Status lbalgStartConnection(LbProcessor* processor, StatusSink* sink, LbConnInst* instance) {
  return lbalgStartConnectionFor(processor, sink, instance, 0);
}

Status lbalgStartConnectionFor(LbProcessor* processor, StatusSink* sink, LbConnInst* instance,
                               uint64_t deadline) {
  LbPeer* peer = instance->peer;
  if (!peer->isLocal) return startRemote(processor, instance);
  LbServer* server = serverOf(instance);
  LbCluster* cluster = server->cluster;

  Status status = lbalgConnInstLock(instance, 1, 1, 1);
  if (status != HQ_OK) return status;
  uint8_t uuid[16] = {};
  Status made = hqKernel->hqUuidCreate(uuid);
  if (made != HQ_OK && made != HQ_W_UUID) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, made);
    lbalgConnInstUnlock(instance, 1);
    return made;
  }
  LbAlgorithm* algorithm = cluster->algorithm;
  if (!cluster->multiBridge && algorithm && (algorithm->flags & LBALG_PRESTART)) {
    status = startProcessInstance(processor, instance, uuid, &instance);
    if (status != HQ_OK) return status;
  }

  switch (instance->state) {
    case LB_INST_IDLE:
    case LB_INST_TO_CLEAR:
      instance->state = LB_INST_STARTING;
      break;
    case LB_INST_STARTING:
    case LB_INST_RUNNING:
      lbalgConnInstUnlock(instance, 1);
      return made;
    case LB_INST_FAILED:
    case LB_INST_STOPPING:
    case LB_INST_REMOTE:
      lbalgConnInstUnlock(instance, 1);
      return LB_E_LAUNCH_FAILED;
    default:
      break;
  }
  std::memcpy(instance->uuid, uuid, sizeof uuid);
  if (lbUuidMapInsert(processor, instance) != HQ_OK) {
    // Nothing was launched: the instance is failed, so the timer offers it again later.
    markFailed(processor, instance);
    lbalgConnInstUnlock(instance, 1);
    return HQ_E_NOMEM;
  }
  uint32_t port = instance->endpoint->port;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Attempting to start connection %.*s:%u.",
              lbInstanceMachineNameLength(instance), lbInstanceMachineName(instance), port);
  int32_t waitMs = lbalgLaunchWaitMs(server->availabilityTimeoutMs, deadline, lbNowMs());
  lbalgConnInstUnlock(instance, 1);

  Status launched = launch(processor, sink, server, port, uuid, waitMs);

  status = lbalgConnInstLock(instance, 1, 1, 1);
  if (status != HQ_OK) {
    // The outcome cannot be recorded without the lock; the caller still learns it.
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    return launched == HQ_OK ? HQ_OK : LB_E_LAUNCH_FAILED;
  }
  if (launched == HQ_OK) {
    cluster->runningServers.add(1);
    cluster->runningServersLocal.add(1);
    instance->state = LB_INST_RUNNING;
    uint64_t now = lbNowMs();
    instance->startedAt = now;
    if (server->idleTimeoutMs != 0xFFFFFFFFu) instance->idleDeadline = now + server->idleTimeoutMs;
    lbTellAlgorithm(cluster, instance, LB_OP_STARTED);
    lbWakeTimer(processor);
    status = lbalgConnInstUnlock(instance, 1);
    if (status == HQ_OK) lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, nullptr, 0);
    return status;
  }

  Status result = failedLaunch(processor, instance, launched);
  lbTellAlgorithm(cluster, instance, LB_OP_STATUS);
  lbalgConnInstUnlock(instance, 1);
  PeerMsgValue value;
  value.kind = LB_VALUE_NUMBER;
  value.number = static_cast<int32_t>(result);
  lbalgNotifyPeers(cluster, instance, LB_OP_STATUS, &value, nullptr, 0);
  return result;
}

Status lbalgShutdownConnection(LbProcessor* processor, LbConnInst* instance) {
  const RuxString* id = instance->id;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Shutting down connection %.*s:%u (%.*s).",
              lbInstanceMachineNameLength(instance), lbInstanceMachineName(instance), instance->endpoint->port,
              lbTextUnits(id), lbTextOf(id));
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (!callbacks || !callbacks->stopServer) return HQ_E_NOT_SUPPORTED;
  return callbacks->stopServer(callbacks, processor->statusSink, 1, instance->uuid);
}

void lbalgFailSiblingInsts(LbConnInst* instance) {
  LbServer* server = serverOf(instance);
  uint64_t retryAt = instance->retryAt;
  for (LbListNode* node = server->cluster->instances; node; node = node->next) {
    auto* sibling = static_cast<LbConnInst*>(node->value);
    if (sibling == instance || sibling == instance->parent || !sibling->endpoint ||
        sibling->endpoint->server != server)
      continue;
    // Tried, not awaited: the caller holds its own instance's locks, and a sibling's start that
    // fails the same way at the same time holds the sibling's while it tries this one.
    if (lbalgConnInstLock(sibling, 1, 0, 1) != HQ_OK) continue;
    // A remote instance's state is its owner's to report.
    if (sibling->state != LB_INST_RUNNING && sibling->state != LB_INST_REMOTE) {
      sibling->state = LB_INST_FAILED;
      sibling->retryAt = retryAt;
    }
    lbalgConnInstUnlock(sibling, 1);
  }
}

}  // namespace hq
