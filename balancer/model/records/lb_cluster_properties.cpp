// The administration items a cluster and its servers publish when they are loaded: their
// properties and the cluster's local counters. The cluster-wide counters are published with the
// cluster's peers.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_construction.h"

namespace hq {

namespace {

// Wraps the publishing call so that the name's length comes from the array type: N counts the
// terminator, so u"StartSize" gives N = 10 and a length of 9. Pass literals only, since a larger
// buffer would give its capacity instead. The callers set either cluster or server and leave the
// other null, and valueType has to match what value points to.
template <size_t N>
Status publish(LbCluster* cluster, LbServer* server, CallCtx* ctx, LbStatItem* item, uint32_t kind,
               const char16_t (&name)[N], uint32_t descriptionId, uint32_t flags, uint32_t valueType,
               const void* value) {
  return lbalgPublishStatItem(cluster, server, ctx, item, kind, name, N - 1, descriptionId, flags, valueType, value);
}

// A counter cell starts at 0 just before the item that shows it.
template <size_t N>
Status publishCell(LbCluster* cluster, CallCtx* ctx, LbStatItem* item, uint32_t kind, const char16_t (&name)[N],
                   uint32_t descriptionId, uint32_t flags, LbCounterCell* cell, const LbCounterCell* shown) {
  // The reset discards whatever the cell held, so publishing has to come before anything is
  // counted in it.
  cell->init();
  // The item gets shown, which may be another cell than the one just reset; that other cell must
  // have been initialised by an earlier call.
  return publish(cluster, nullptr, ctx, item, kind, name, descriptionId, flags, LB_VALUE_COUNT, shown);
}

// Status carries the first failure down the chain: each later step runs only while it is HQ_OK.
// Items published before the failure are not taken back here.
Status publishCluster(LbCluster* c, CallCtx* ctx) {
  Status status = HQ_OK;
  // A cluster without an algorithm simply has no such item; status stays HQ_OK and the chain goes
  // on.
  if (c->algorithm)
    status = publish(c, nullptr, ctx, &c->algorithmItem, LB_ITEM_INFORMATION, u"LoadBalancingAlgorithm",
                     LB_PROP_LOAD_BALANCING_ALGORITHM, 0, LB_VALUE_TEXT_CELL, &c->algorithm->name);
  if (status == HQ_OK)
    status = publish(c, nullptr, ctx, &c->timeoutItem, LB_ITEM_INFORMATION, u"ClusterTimeout",
                     LB_PROP_CLUSTER_TIMEOUT, 0, LB_VALUE_COUNT, &c->clusterTimeoutSeconds);
  // This has to stay ahead of the possible-servers item, which shows this same cell when
  // multiBridge is off.
  if (status == HQ_OK)
    status = publishCell(c, ctx, &c->possibleClientsLocalItem, LB_ITEM_INFORMATION,
                         u"PossibleConcurrentClientConnections.Local",
                         LB_STAT_POSSIBLE_CLIENT_CONNECTIONS_LOCAL, LB_ITEM_FLAG_CELL, &c->possibleClientsLocal,
                         &c->possibleClientsLocal);
  // Without MultiBridge a server takes one client, so the possible servers are the possible clients.
  if (status == HQ_OK)
    status = publishCell(c, ctx, &c->possibleServersLocalItem, LB_ITEM_INFORMATION,
                         u"PossibleConcurrentServers.Local", LB_STAT_POSSIBLE_SERVERS_LOCAL,
                         LB_ITEM_FLAG_CELL, &c->possibleServersLocal,
                         c->multiBridge ? &c->possibleServersLocal : &c->possibleClientsLocal);
  if (status == HQ_OK)
    status = publishCell(c, ctx, &c->runningServersLocalItem, LB_ITEM_COUNTERS,
                         u"CurrentRunningServers.Local", LB_STAT_RUNNING_SERVERS_LOCAL, LB_ITEM_FLAG_CELL,
                         &c->runningServersLocal, &c->runningServersLocal);
  if (status == HQ_OK)
    status = publishCell(c, ctx, &c->waitingClientsLocalItem, LB_ITEM_COUNTERS,
                         u"CurrentWaitingClients.Local", LB_STAT_WAITING_CLIENTS_LOCAL, LB_ITEM_FLAG_CELL,
                         &c->waitingClientsLocal, &c->waitingClientsLocal);
  if (status == HQ_OK)
    status = publishCell(c, ctx, &c->timedOutClientsLocalItem, LB_ITEM_COUNTERS,
                         u"TotalTimedOutClients.Local", LB_STAT_TIMED_OUT_CLIENTS_LOCAL,
                         LB_ITEM_FLAG_CELL | LB_ITEM_FLAG_OWNER, &c->timedOutClientsLocal,
                         &c->timedOutClientsLocal);
  if (status != HQ_OK) return status;
  // The cluster-wide cells get their zero here although no item is published for them in this
  // function. It happens before the caller asks the algorithm to recount, so the reset can't wipe
  // out a value the recount stores.
  for (LbCounterCell* cell : {&c->activePeers, &c->runningServers, &c->waitingClients, &c->successfulClients,
                              &c->timedOutClients, &c->pendingClients, &c->connectedClients, &c->possibleClients,
                              &c->possibleServers})
    cell->init();
  return HQ_OK;
}

Status publishServer(LbServer* s, CallCtx* ctx) {
  Status status = publish(nullptr, s, ctx, &s->startSizeItem, LB_ITEM_INFORMATION, u"StartSize", LB_PROP_START_SIZE,
                          0, LB_VALUE_SHORT, &s->startSize);
  // An idleTimeoutMs of 0xFFFFFFFF leaves the item out; any other value, 0 included, publishes it.
  // The test reads the millisecond field while the item shows the separate minutes field, so both
  // have to be kept in step.
  if (status == HQ_OK && s->idleTimeoutMs != 0xFFFFFFFFu)
    status = publish(nullptr, s, ctx, &s->idleTimeoutItem, LB_ITEM_INFORMATION, u"InactivityTimeout",
                     LB_PROP_INACTIVITY_TIMEOUT, 0, LB_VALUE_COUNT, &s->idleTimeoutMinutes);
  if (status == HQ_OK)
    status = publish(nullptr, s, ctx, &s->launchTimeoutItem, LB_ITEM_INFORMATION, u"LaunchTimeout",
                     LB_PROP_LAUNCH_TIMEOUT, 0, LB_VALUE_COUNT, &s->launchTimeoutSeconds);
  return status;
}

}  // namespace

// Clusters are finished one at a time: own items, then each server's, then the recount. If the
// second of three fails, the first stays fully published and the third is untouched. A count of 0
// returns HQ_OK.
Status lbClusterPublishProperties(LbProcessor* processor, CallCtx* ctx, LbCluster** clusters, int32_t count) {
  (void)processor;
  for (int32_t i = 0; i < count; ++i) {
    LbCluster* cluster = clusters[i];
    if (Status status = publishCluster(cluster, ctx)) return status;
    for (LbServer* server : cluster->servers)
      if (Status status = publishServer(server, ctx)) return status;
    // The recount comes last because publishCluster has just zeroed the cluster's cells.
    if (cluster->algorithm)
      if (Status status = cluster->algorithm->recountCapacity(cluster)) return status;
  }
  return HQ_OK;
}

}  // namespace hq
