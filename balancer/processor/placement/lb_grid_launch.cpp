// The launch of an idle MultiBridge instance's server on the grid, through the core, for a
// logical server that launches on the grid: the instance is registered under a fresh process
// UUID, the core starts the server and waits for it, and the instance becomes running or failed.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

// The launch's outcome for the request and the peers.
Status mapFailure(LbProcessor* processor, LbServer* server, Status launched) {
  if (launched == HQ_E_TIMEOUT) return LB_E_NO_INSTANCE;
  if (launched == LB_E_SERVER_ENDED) return LB_E_SERVER_ENDED;
  if (launched == LB_E_RETRY_LAUNCH) {
    const LbServerDefCopy* definition = server->definition;
    const std::u16string name = definition && definition->name.text
                                    ? std::u16string(definition->name.text, definition->name.length)
                                    : std::u16string();
    const std::u16string id = server->id ? std::u16string(server->id->text(), server->id->units()) : std::u16string();
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, LB_MSG_LAUNCH_FAILED, name.c_str(), id.c_str());
  }
  return LB_E_LAUNCH_FAILED;
}

// Makes the locked instance starting under a fresh UUID, registered in "ConnUUIDMap". *ready: the
// instance needs no launch (already starting or running).
Status prepare(LbProcessor* processor, LbConnInst* instance, bool* ready) {
  *ready = false;
  switch (instance->state) {
    case LB_INST_STARTING:
    case LB_INST_RUNNING:
      *ready = true;
      return HQ_OK;
    case LB_INST_FAILED:
    case LB_INST_STOPPING:
    case LB_INST_REMOTE:
      return LB_E_LAUNCH_FAILED;
    default:
      break;
  }
  // The state is looked at first, so an instance that keeps running keeps its UUID.
  uint8_t uuid[16];
  Status status = hqKernel->hqUuidCreate(uuid);
  if (status != HQ_OK && status != HQ_W_UUID) {
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  std::memcpy(instance->uuid, uuid, sizeof uuid);
  if (instance->state == LB_INST_IDLE || instance->state == LB_INST_TO_CLEAR) instance->state = LB_INST_STARTING;
  return lbUuidMapInsert(processor, instance);
}

void started(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance) {
  LbServer* server = instance->endpoint->server;
  const uint64_t now = lbNowMs();
  std::atomic_ref<uint8_t>(instance->gridStarted).store(1);
  cluster->runningServers.add(1);
  cluster->runningServersLocal.add(1);
  instance->state = LB_INST_RUNNING;
  instance->startedAt = now;
  if (server->idleTimeoutMs != 0xFFFFFFFFu) instance->idleDeadline = now + server->idleTimeoutMs;
  lbTellAlgorithm(cluster, instance, LB_OP_STARTED);
  processor->timerWakeEvent->hqEventPost(0);
}

}  // namespace

Status lbConnInstGridLaunch(LbProcessor* processor, LbConnInst* instance) {
  LbEndpoint* endpoint = instance->endpoint;
  LbServer* server = endpoint->server;
  LbCluster* cluster = server->cluster;
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  bool ready = false;
  Status status = prepare(processor, instance, &ready);
  if (status != HQ_OK || ready) {
    lbalgConnInstUnlock(instance, 1);
    return status;
  }
  uint8_t uuid[16];
  std::memcpy(uuid, instance->uuid, sizeof uuid);
  const LbText& machine = instance->peer->machine->name;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Attempting to start connection via Grid %.*s:%u.",
              static_cast<int>(machine.length), machine.text ? machine.text : u"", endpoint->port);
  const int32_t timeoutMs = server->availabilityTimeoutMs == 0 ? -1 : static_cast<int32_t>(server->availabilityTimeoutMs);
  lbalgConnInstUnlock(instance, 1);

  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  Status launched = callbacks && callbacks->launchOnPort && server->id
                        ? callbacks->launchOnPort(callbacks, processor->statusSink, server->id->text(),
                                                  server->id->units(), endpoint->port, uuid, timeoutMs)
                        : HQ_E_NOT_SUPPORTED;

  if ((status = lbalgConnInstLock(instance, 1, 1, 1)) != HQ_OK) return status;
  if (launched == HQ_OK) {
    started(processor, cluster, instance);
    status = lbalgConnInstUnlock(instance, 1);
    if (status == HQ_OK) lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, nullptr, 0);
    return status;
  }
  instance->state = LB_INST_FAILED;
  instance->retryAt = lbNowMs() + LB_RETRY_DELAY_MS;
  processor->timerWakeEvent->hqEventPost(0);
  lbUuidMapRemove(processor, uuid);
  const Status mapped = mapFailure(processor, server, launched);
  lbTellAlgorithm(cluster, instance, LB_OP_STATUS);
  lbalgConnInstUnlock(instance, 1);
  // The siblings are locked one by one, never under this instance's lock.
  if (mapped == LB_E_SERVER_ENDED) {
    lbalgFailSiblingInsts(instance);
    processor->timerWakeEvent->hqEventPost(0);
  }
  PeerMsgValue value;
  value.kind = LB_VALUE_NUMBER;
  value.number = static_cast<int32_t>(mapped);
  lbalgNotifyPeers(cluster, instance, LB_OP_STATUS, &value, nullptr, 0);
  return mapped;
}

}  // namespace hq
