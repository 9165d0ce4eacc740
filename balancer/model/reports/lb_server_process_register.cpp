// A running server process registers itself with load balancing (after a Server Hatcher restart,
// or a refresh of its definitions), with the clients it already has. A Bridge server's process is
// added as a launched one would be; a MultiBridge server's process names its instance by its port.
#include <cstring>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/reports/lb_grid_instance.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/model/reports/lb_server_process.h"
#include "hq/host_event.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

constexpr int kUuidUnits = int(kGuidTextLength);

void logRegistered(const LbServer* server, const LbConnInst* instance) {
  HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG, "Registered process for connection %s (%.*s:%u",
              lbTerminatedText(instance->id).c_str(), lbInstanceMachineNameLength(instance),
              lbInstanceMachineName(instance), instance->endpoint->port);
}

void logClientsShort(const LbServer* server, const LbUuidText& uuid) {
  HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
              "Load balancing was unable to add the correct number of clients to server process %*.*s during registration",
              kUuidUnits, kUuidUnits, uuid.units);
}

// The Bridge instance is marked re-registered for the add that follows, which then counts no
// pending client: the registration adds the process's clients itself.
Status registerBridge(LbServer* server, StatusSink* sink, LbConnInst* bridge, const uint8_t key[16],
                      const LbUuidText& uuid, int32_t clients) {
  if (Status status = lbalgConnInstLock(bridge, 1, 1, 1)) return status;
  uint32_t before = bridge->state;
  bridge->state = LB_INST_REREGISTERED;
  lbalgConnInstUnlock(bridge, 1);

  Status added = server->lbServerAddProcess(sink, key);
  // The mark is only for that add: when the add ended before it (or ran on a grid machine's
  // instance), the instance takes back its state.
  if (lbalgConnInstLock(bridge, 1, 1, 1) == HQ_OK) {
    if (bridge->state == LB_INST_REREGISTERED) bridge->state = before;
    lbalgConnInstUnlock(bridge, 1);
  }
  if (added != HQ_OK) {
    HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
                "The server process %*.*s was unable to be registered with load balancing.", kUuidUnits,
                kUuidUnits, uuid.units);
    return added;
  }
  Status status = HQ_OK;
  if (clients > 0) {
    status = server->lbServerAddClient(sink, nullptr, 0, key);
    if (status != HQ_OK) logClientsShort(server, uuid);
  }
  logRegistered(server, bridge);
  return status;
}

LbConnInst* multiBridgeInstance(LbServer* server, const uint8_t key[16], uint16_t port) {
  if (lbServerGridLaunched(server)) return lbFindGridInstance(server->cluster, key);
  for (LbEndpoint* endpoint : server->endpoints)
    if (endpoint->port == port) return endpoint->localInstance;
  return nullptr;
}

// Under the instance's lock: the process runs the instance from now on. The clients the instance
// already ignores are among those the process reports; the rest are still to be added.
Status startInstance(LbServer* server, LbConnInst* instance, const uint8_t key[16], int32_t clients,
                     int32_t* toAdd) {
  LbProcessor* processor = server->processor;
  LbCluster* cluster = server->cluster;
  int64_t ignored = instance->ignoredClients ? instance->ignoredClients->count() : 0;
  *toAdd = clients > ignored ? int32_t(clients - ignored) : 0;
  std::memcpy(instance->uuid, key, sizeof instance->uuid);
  if (lbUuidMapInsert(processor, instance) != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  cluster->runningServers.add(1);
  cluster->runningServersLocal.add(1);
  instance->state = LB_INST_RUNNING;
  instance->startedAt = lbNowMs();
  if (server->idleTimeoutMs != 0xFFFFFFFFu) instance->idleDeadline = instance->startedAt + server->idleTimeoutMs;
  lbTellAlgorithm(cluster, instance, LB_OP_STARTED);
  lbWakeTimer(processor);
  return HQ_OK;
}

Status registerMultiBridge(LbServer* server, StatusSink* sink, const uint8_t key[16], const LbUuidText& uuid,
                           uint16_t port, int32_t clients) {
  if (port == 0) {
    HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
                "The server process %*.*s must be registered with a port, and none was given.  The register request will be ignored.",
                kUuidUnits, kUuidUnits, uuid.units);
    return HQ_E_INVALID_ARG;
  }
  LbConnInst* instance = multiBridgeInstance(server, key, port);
  if (!instance) {
    lbServerLogNotRegistered(server, uuid);
    return HQ_E_INVALID_ARG;
  }
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  int32_t toAdd = 0;
  Status started = startInstance(server, instance, key, clients, &toAdd);
  lbalgConnInstUnlock(instance, 1);
  if (started != HQ_OK) return started;

  lbalgNotifyPeers(server->cluster, instance, LB_OP_REGISTERED, nullptr, nullptr, 0);
  for (int32_t i = 0; i < toAdd; ++i) {
    if (Status status = server->lbServerAddClient(sink, nullptr, 0, key)) {
      logClientsShort(server, uuid);
      return status;
    }
  }
  logRegistered(server, instance);
  return HQ_OK;
}

}  // namespace

Status LbServer::lbServerRegisterProcess(StatusSink* sink, const uint8_t key[16], uint16_t port, int32_t clients) {
  LbConnInst* bridge = lbServerBridgeInstance(this);
  if (!bridge || !key) return HQ_E_INVALID_ARG;
  if (Status status = lbServerRunningCheck(this)) return status;
  LbUuidText uuid = lbUuidText(key);
  if (MapNode* node = lbUuidMapFind(processor, key)) {
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
                "The server process %*.*s is already registered with load balancing.  The register request will be ignored.",
                kUuidUnits, kUuidUnits, uuid.units);
    lbUuidMapUnhold(processor, node);
    return HQ_OK;
  }
  if (endpoints.count == 0) return registerBridge(this, sink, bridge, key, uuid, clients);
  return registerMultiBridge(this, sink, key, uuid, port, clients);
}

}  // namespace hq
