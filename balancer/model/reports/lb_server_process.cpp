/*
 * Helpers for the process reports: they turn a process UUID into log text and pick the instance
 * for a process, by UUID among the cluster's grid instances or else the server's own Bridge
 * instance.
 */
#include "balancer/model/reports/lb_server_process.h"

#include "balancer/model/reports/lb_grid_instance.h"
#include "balancer/model/reports/lb_running_check.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"

namespace hq {

LbUuidText lbUuidText(const uint8_t uuid[16]) {
  LbUuidText text;
  hqGuidToText16(reinterpret_cast<const Guid*>(uuid), text.units);
  return text;
}

bool lbServerGridLaunched(const LbServer* server) {
  // A server without a cluster, or a cluster without a definition, counts as not launched on the
  // grid.
  const LogicalServerDef* logical = server->cluster ? server->cluster->definition : nullptr;
  return logical && logical->gridLaunch;
}

void lbServerLogNotRegistered(const LbServer* server, const LbUuidText& uuid) {
  HQ_LOG_TEXT(server->processor->runtimeLogger, LOG_DEBUG,
              "The server process %*.*s could not be registered with load balancing.", int(kGuidTextLength),
              int(kGuidTextLength), uuid.units);
}

LbConnInst* lbServerProcessInstance(LbServer* server, const uint8_t uuid[16]) {
  // Off the grid the UUID plays no part in the choice.
  if (!lbServerGridLaunched(server)) return lbServerBridgeInstance(server);
  LbConnInst* found = lbFindGridInstance(server->cluster, uuid);
  if (!found) lbServerLogNotRegistered(server, lbUuidText(uuid));
  return found;
}

}  // namespace hq
