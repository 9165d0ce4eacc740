// The core reports that a launch ended without a server to take the waiting client: before any
// process (no UUID: the server's own Bridge instance), or for the process of a UUID, whose process
// instance then leaves the model. MultiBridge servers and clusters whose servers are their own
// peers count their launches elsewhere.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/lb_grid_instance.h"
#include "balancer/model/reports/lb_pending_launch.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/model/reports/lb_server_process.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// The instance of the launch, and the held entry of its UUID (null without a UUID). A grid job
// that never ran has no process: the grid left the node it was submitted for under the UUID, and
// that node's instance counted the launch. An unknown UUID or instance is logged and gives no
// instance.
LbConnInst* launchInstance(LbServer* server, const uint8_t* key, MapNode** node) {
  *node = nullptr;
  if (!key) return lbServerBridgeInstance(server);
  LbConnInst* instance = nullptr;
  if (lbClientResolve(server, key, node, &instance) != HQ_OK || *node) return instance;
  if (lbServerGridLaunched(server) && (instance = lbFindGridInstance(server->cluster, key))) return instance;
  HQ_LOG_MSG(server->processor->runtimeLogger, LOG_ERROR, LB_MSG_INSTANCE_UUID, lbUuidText(key).units);
  return nullptr;
}

// The process instance of a launch that failed leaves its parent (whose map entry's release
// destroys it) and the running count; a Bridge parent left without processes is idle again.
void dropProcessInstance(LbServer* server, LbConnInst* process, MapNode* node) {
  LbProcessor* processor = server->processor;
  LbCluster* cluster = server->cluster;
  LbConnInst* parent = process->parent;
  LbUuidText uuid = lbUuidText(process->uuid);
  processor->connUuidMap->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  bool local = parent->peer && parent->peer->isLocal;
  if (lbalgConnInstLock(parent, 1, 1, 0) != HQ_OK) return;
  MapNode* entry = parent->processInstances
                       ? parent->processInstances->hqMapFind(HQ_MAP_HOLD, uuid.units,
                                                             uint32_t(kGuidTextLength * sizeof(char16_t)))
                       : nullptr;
  if (entry) {
    parent->processInstances->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, entry);
    lbCellLower(cluster->runningServers);
    if (local) lbCellLower(cluster->runningServersLocal);
  }
  if (parent->endpoint->kind != LB_ENDPOINT_MULTIBRIDGE && parent->processCount.get() == 0)
    parent->state = LB_INST_IDLE;
  lbalgConnInstUnlock(parent, 0);
}

}  // namespace

Status LbServer::lbServerEndPendingLaunch(StatusSink*, const uint8_t* key, Status launchStatus) {
  if (!lbServerBridgeInstance(this)) return HQ_E_INVALID_ARG;
  if (endpoints.count > 0 || cluster->peerObject != LB_PEER_OBJECT_HATCHER) return HQ_OK;
  MapNode* node = nullptr;
  LbConnInst* instance = launchInstance(this, key, &node);
  if (!instance) return HQ_OK;

  if (lbalgConnInstLock(instance, 1, 1, 1) == HQ_OK) {
    lbConnInstLowerPending(instance, launchStatus);
    lbalgConnInstUnlock(instance, 1);
  }
  bool pooled = cluster->definition && cluster->definition->pooled;
  LbConnInst* told = !instance->parent || pooled ? instance : instance->parent;
  PeerMsgValue value;
  value.kind = LB_VALUE_NUMBER;
  value.number = int32_t(launchStatus);
  if (cluster->algorithm) cluster->algorithm->notify(cluster, told, LB_OP_STATUS, &value);
  lbalgNotifyPeers(cluster, instance, LB_OP_STATUS, &value, nullptr, 0);

  if (!instance->parent) {
    if (node) lbUuidMapUnhold(processor, node);
  } else if (node) {
    dropProcessInstance(this, instance, node);
  }
  return HQ_OK;
}

}  // namespace hq
