/*
 * Publishes and withdraws the statistics items of a cluster and of a peer's servers. For the
 * cluster, one constant table drives both directions: each row is paired with the address of its
 * live value on publishing, and the same rows are walked again on withdrawal. For a peer, both
 * directions share one walk over the held-back items in its servers' property maps. The
 * `published` mark on each item carries the state between the two calls, so repeating either one
 * skips what is already done.
 */
#include "balancer/processor/counters/lb_counters.h"

#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "hq/rux.h"
#include "hq/rux_statistics.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// One of the ten items of a cluster.
struct CounterItem {
  // A pointer to member, so one constant table serves every cluster; `cluster->*item` gives the
  // record inside a particular one.
  LbStatItem LbCluster::*item;
  uint32_t kind;
  const char16_t* name;
  // Counted in characters without the terminator, for example 11 for "ActivePeers", so it has to
  // change together with the name.
  uint32_t nameLength;
  uint32_t descriptionId;
  uint32_t flags;
  uint32_t valueType;
};

constexpr CounterItem kCounterItems[] = {
    {&LbCluster::possibleClientsItem, LB_ITEM_INFORMATION, u"PossibleConcurrentClientConnections", 35,
     LB_STAT_POSSIBLE_CLIENT_CONNECTIONS, 2, LB_VALUE_COUNT},
    {&LbCluster::possibleServersItem, LB_ITEM_INFORMATION, u"PossibleConcurrentServers", 25, LB_STAT_POSSIBLE_SERVERS,
     2, LB_VALUE_COUNT},
    {&LbCluster::activePeersItem, LB_ITEM_COUNTERS, u"ActivePeers", 11, LB_STAT_ACTIVE_PEERS, 2, LB_VALUE_COUNT},
    {&LbCluster::runningServersItem, LB_ITEM_COUNTERS, u"CurrentRunningServers", 21, LB_STAT_RUNNING_SERVERS, 2,
     LB_VALUE_COUNT},
    {&LbCluster::waitingClientsItem, LB_ITEM_COUNTERS, u"CurrentWaitingClients", 21, LB_STAT_WAITING_CLIENTS, 2,
     LB_VALUE_COUNT},
    {&LbCluster::totalWaitingTimeItem, LB_ITEM_COUNTERS, u"TotalWaitingTime", 16, LB_STAT_TOTAL_WAITING_TIME, 1,
     LB_VALUE_SECONDS},
    {&LbCluster::successfulClientsItem, LB_ITEM_COUNTERS, u"TotalSuccessfulClients", 22, LB_STAT_SUCCESSFUL_CLIENTS,
     3, LB_VALUE_COUNT},
    {&LbCluster::timedOutClientsItem, LB_ITEM_COUNTERS, u"TotalTimedOutClients", 20, LB_STAT_TIMED_OUT_CLIENTS, 3,
     LB_VALUE_COUNT},
    {&LbCluster::pendingClientsItem, LB_ITEM_COUNTERS, u"CurrentPendingClients", 21, LB_STAT_PENDING_CLIENTS, 2,
     LB_VALUE_COUNT},
    {&LbCluster::connectedClientsItem, LB_ITEM_COUNTERS, u"CurrentConnectedClients", 23, LB_STAT_CONNECTED_CLIENTS,
     2, LB_VALUE_COUNT},
};

// Returns the address of the live value rather than a copy. Rows are told apart by comparing their
// member pointers, and whatever matches no test falls through to the connected clients, so a new
// table row needs its own test here.
const void* counterValue(LbCluster* cluster, const CounterItem& spec) {
  LbStatItem LbCluster::*item = spec.item;
  if (item == &LbCluster::possibleClientsItem) return &cluster->possibleClients.value;
  // Without multiBridge the possible servers show the same number as the possible clients.
  if (item == &LbCluster::possibleServersItem)
    return cluster->multiBridge ? &cluster->possibleServers.value : &cluster->possibleClients.value;
  if (item == &LbCluster::activePeersItem) return &cluster->activePeers.value;
  if (item == &LbCluster::runningServersItem) return &cluster->runningServers.value;
  if (item == &LbCluster::waitingClientsItem) return &cluster->waitingClients.value;
  if (item == &LbCluster::totalWaitingTimeItem) return &cluster->totalWaitingTime;
  if (item == &LbCluster::successfulClientsItem) return &cluster->successfulClients.value;
  if (item == &LbCluster::timedOutClientsItem) return &cluster->timedOutClients.value;
  if (item == &LbCluster::pendingClientsItem) return &cluster->pendingClients.value;
  return &cluster->connectedClients.value;
}

// The servers whose held-back items belong to the peer.
LbArray<LbServer> peerServers(LbPeer* peer, LbServer** single) {
  if (peer->cluster->peerObject == LB_PEER_OBJECT_SERVER) {
    *single = peer->server();
    // The array points at the caller's `single`, so that variable must outlive the walk. A peer
    // without a server gives a count of 0 and the loop does nothing.
    return LbArray<LbServer>{single, *single ? 1 : 0};
  }
  LbHost* host = peer->host();
  if (!host || host->servers.count < 1) return LbArray<LbServer>{};
  return host->servers;
}

// Visits the held-back items of the peer's servers, each held while it is visited; a visit that
// answers false ends the walk.
template <typename Visit>
void forEachDeferred(LbPeer* peer, Visit visit) {
  LbServer* single = nullptr;
  for (LbServer* server : peerServers(peer, &single)) {
    HostMap* map = server->remoteProperties;
    if (!map) continue;
    // Each node arrives held and has to be given back on every way out of the loop, including the
    // early return.
    for (MapNode* node = map->hqMapNext(HQ_MAP_HOLD, nullptr); node;) {
      if (!visit(static_cast<LbDeferredItem*>(node->value))) {
        map->hqMapUnhold(node);
        return;
      }
      // The next node is fetched while the current one is still held, because the walk continues
      // from it; releasing first could leave `node` dangling.
      MapNode* next = map->hqMapNext(HQ_MAP_HOLD, node);
      map->hqMapUnhold(node);
      node = next;
    }
  }
}

}  // namespace

Status lbClusterPublishCounters(LbCluster* cluster, CallCtx* ctx) {
  for (const CounterItem& spec : kCounterItems) {
    Status status = lbalgPublishStatItem(cluster, nullptr, ctx, &(cluster->*spec.item), spec.kind, spec.name,
                                         spec.nameLength, spec.descriptionId, spec.flags, spec.valueType,
                                         counterValue(cluster, spec));
    // Rows published before the failure stay published: if the third fails, the first two remain
    // and the other seven are not tried.
    if (status != HQ_OK) return status;
  }
  return HQ_OK;
}

Status lbClusterWithdrawCounters(LbCluster* cluster, CallCtx* ctx) {
  for (const CounterItem& spec : kCounterItems)
    lbalgWithdrawItem(cluster->processor, ctx, spec.kind, &(cluster->*spec.item), true);
  return HQ_OK;
}

Status lbPeerPublishItems(CallCtx* ctx, LbPeer* peer) {
  LbProcessor* processor = peer->processor;
  Status result = HQ_OK;
  forEachDeferred(peer, [&](LbDeferredItem* deferred) {
    // With no statistics service or admin object the item is passed over unmarked, so a later call
    // can still publish it.
    if (deferred->published || !processor->statistics || !processor->adminObject) return true;
    uint32_t categoryLength = 0;
    const char16_t* category = lbStatCategory(deferred->kind, &categoryLength);
    if (!category) return true;
    Status status =
        processor->statistics->addItem(processor->adminObject, ctx, category, categoryLength, deferred->item);
    if (status != HQ_OK) {
      // The lambda can only end the walk, so the status travels out through `result`. The failed
      // item stays unmarked and the items before it keep their mark.
      result = lbalgFailCall(ctx, status);
      HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_ADMIN_ITEM_FAILED, deferred->item->name);
      return false;
    }
    deferred->published = 1;
    return true;
  });
  return result;
}

Status lbPeerWithdrawItems(CallCtx* ctx, LbPeer* peer) {
  LbProcessor* processor = peer->processor;
  forEachDeferred(peer, [&](LbDeferredItem* deferred) {
    if (!deferred->published) return true;
    LbStatItem* item = deferred->item;
    HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Removing item %.*s", int(item->nameLength), item->name);
    uint32_t categoryLength = 0;
    const char16_t* category = lbStatCategory(deferred->kind, &categoryLength);
    // Starts as success, so an item whose category or service is absent just loses its mark.
    Status status = HQ_OK;
    if (category && processor->statistics && processor->adminObject)
      status = processor->statistics->removeItem(processor->adminObject, ctx, category, categoryLength,
                                                 item->name, item->nameLength);
    // Any other failure stops here with the mark still set, so the next call tries this item
    // again.
    if (status != HQ_OK && lbalgFailCall(ctx, status) != HQ_E_PEER_502) return false;
    deferred->published = 0;
    return true;
  });
  return HQ_OK;
}

void lbMapValueFree(void* /*context*/, MapNode* node) {
  // Every such value starts with the pool it came from.
  auto* value = static_cast<LbDeferredItem*>(node->value);
  // The pool pointer is read out of the value before the value is freed, and a node without a
  // value is skipped.
  if (value) value->pool->hqPoolFree(value);
}

}  // namespace hq
