#include "balancer/model/reports/lb_pending_launch.h"

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"

namespace hq {

namespace {

// How long a failed instance is left alone.
constexpr uint64_t kRetryAfterMs = 60000;

}  // namespace

void lbConnInstLowerPending(LbConnInst* instance, Status launchStatus) {
  LbServer* server = instance->endpoint->server;
  LbProcessor* processor = server->processor;
  LbCluster* cluster = server->cluster;
  LbConnInst* parent = instance->parent;
  bool perClientLaunch = server->definition && server->definition->perClientLaunch;
  bool pooled = cluster->definition && cluster->definition->pooled;

  // A grid node whose job found no room stays in service: its running processes still take
  // clients, and a node failed for a minute would not reuse them after it either.
  bool gridNode = !parent && instance->peer && instance->peer->grid;
  if ((!perClientLaunch || parent) && !gridNode) {
    instance->state = LB_INST_FAILED;
    instance->retryAt = lbNowMs() + kRetryAfterMs;
  }
  bool machineLowered = false;
  if (lbCountLower(instance->pendingClients)) {
    lbMachineLowerPending(processor, lbInstanceMachine(instance));
    machineLowered = true;
  }
  if (parent && lbCountLower(parent->pendingClients) && !machineLowered)
    lbMachineLowerPending(processor, lbInstanceMachine(parent));
  if (instance->endpoint->kind == LB_ENDPOINT_MULTIBRIDGE || pooled) lbConnInstDropOldestPending(instance);
  lbCellLower(cluster->pendingClients);

  if (launchStatus == LB_E_SERVER_ENDED && (!perClientLaunch || !parent)) lbalgFailSiblingInsts(instance);
  if (launchStatus == LB_E_SERVER_UNAVAILABLE) {
    cluster->timedOutClients.add(1);
    cluster->timedOutClientsLocal.add(1);
  }
  lbWakeTimer(processor);
}

}  // namespace hq
