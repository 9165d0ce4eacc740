// A cluster whose definition changed is made anew: the old one goes, the processor adds the
// cluster of the definition again, and the clients the old instances were told to ignore stay
// ignored by the new instances of the same ids. The refresh lock keeps peers' updates and the
// timer thread out meanwhile, but for the add, which takes it itself while the processor's
// clusters grow and lets it go while the new cluster joins its peers.
#include <string>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// An "Ignored Clients List" taken off an old instance, by that instance's id.
struct SavedIgnored {
  std::u16string instanceId;
  HostMap* map;
};

template <typename Visit>
void forEachInstance(LbCluster* cluster, Visit visit) {
  for (LbServer* server : cluster->servers) {
    if (server->bridgeEndpoint)
      for (LbConnInst* instance : server->bridgeEndpoint->instances) visit(instance);
    for (LbEndpoint* endpoint : server->endpoints)
      for (LbConnInst* instance : endpoint->instances) visit(instance);
  }
}

std::vector<SavedIgnored> takeIgnored(LbCluster* cluster) {
  std::vector<SavedIgnored> saved;
  forEachInstance(cluster, [&](LbConnInst* instance) {
    if (!instance->ignoredClients || instance->ignoredClients->count() == 0 || !instance->id) return;
    saved.push_back({std::u16string(instance->id->text(), instance->id->units()), instance->ignoredClients});
    instance->ignoredClients = nullptr;
  });
  return saved;
}

void dropIgnored(std::vector<SavedIgnored>& saved) {
  for (SavedIgnored& entry : saved) entry.map->release();
  saved.clear();
}

// Each saved list goes to the new instance of the same id (caseless), its entries now naming
// that instance; a list whose instance is gone goes with its entries.
void giveIgnored(LbCluster* cluster, std::vector<SavedIgnored>& saved) {
  forEachInstance(cluster, [&](LbConnInst* instance) {
    if (!instance->id) return;
    for (SavedIgnored& entry : saved) {
      if (!entry.map || !hqStrEqualNoCase16(entry.instanceId.data(), entry.instanceId.size(),
                                            instance->id->text(), instance->id->units()))
        continue;
      if (instance->ignoredClients) instance->ignoredClients->release();
      for (MapNode* node = entry.map->hqMapFirst(nullptr); node; node = entry.map->hqMapFirst(node))
        static_cast<LbClientRecord*>(node->value)->instance = instance;
      instance->ignoredClients = entry.map;
      entry.map = nullptr;
      return;
    }
  });
  for (SavedIgnored& entry : saved)
    if (entry.map) entry.map->release();
  saved.clear();
}

}  // namespace

Status LbCluster::lbClusterCompleteUpdate(CallCtx* /*ctx*/) {
  LbProcessor* owner = processor;
  LogicalServerDef* def = definition;
  HostLock* refreshLock = owner->refreshLock;
  if (Status status = refreshLock->hqLockAcquire(1, 1)) return status;
  std::vector<SavedIgnored> saved = takeIgnored(this);
  // The peers learn of the new cluster once peer messages are sent; this record ends here, and
  // the definition must not destroy it again when no new cluster takes its place.
  if (def->cluster == this) def->cluster = nullptr;
  destroy();

  Status status = HQ_OK;
  if (def->usable && def->serverCount > 0) {
    refreshLock->hqLockRelease();
    status = owner->lbProcessorAddCluster(owner->statusSink, def);
    refreshLock->hqLockAcquire(1, 1);
    auto* added = static_cast<LbCluster*>(def->cluster);
    if (status != HQ_OK || !added) {
      dropIgnored(saved);
    } else {
      giveIgnored(added, saved);
      HQ_LOG_TEXT(owner->runtimeLogger, LOG_DEBUG, "Cluster update completed for %.*s",
                  int(def->nameLength), def->name);
      if (hqLogGate(owner->initLogger, LOG_INFO)) lbClusterLogSummary(owner, added);
    }
  } else {
    HQ_LOG_TEXT(owner->runtimeLogger, LOG_DEBUG,
                "Cluster %.*s does not contain valid servers.  It will not be re-added",
                int(def->nameLength), def->name);
    dropIgnored(saved);
    status = LB_E_CLUSTER_SERVER_1B;
  }
  refreshLock->hqLockRelease();
  return status;
}

}  // namespace hq
