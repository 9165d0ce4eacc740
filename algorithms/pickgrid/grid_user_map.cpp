// The user map of a grid cluster ("GridClusterLauncherMap"): which instance each user was sent to,
// how many of its clients are there, and how many users each machine holds.
#include "algorithms/pickgrid/grid_choice.h"
#include "balancer/algsupport/data/lb_alias_data.h"
#include "balancer/model/records/lb_construction.h"
#include "runtime/frame/log.h"

namespace hq {

// Null when the instance has no peer, its peer no machine, or the machine no record for this
// algorithm; callers then leave the user count alone or take it as 0.
GridAliasData* gridMachineRecord(const LbConnInst* instance, const LbAlgorithm* algorithm) {
  LbMachine* machine = instance && instance->peer ? instance->peer->machine : nullptr;
  return machine ? static_cast<GridAliasData*>(lbalgFindAliasData(machine, algorithm)) : nullptr;
}

// The map's destroy callback, set in clusterStart, and also the undo step of gridMapUser. It finds
// the machine through the entry's instance, so that instance must outlive the entry.
void lsfUserMapEntryFree(void* /*context*/, MapNode* node) {
  auto* entry = static_cast<GridUserEntry*>(node->value);
  if (GridAliasData* record = gridMachineRecord(entry->instance, entry->algorithm)) {
    int64_t users = record->userCount.load();
    // A failed exchange reloads users, so the loop retries with the current count and stops at 0
    // instead of going negative.
    while (users > 0 && !record->userCount.compare_exchange_weak(users, users - 1)) {
    }
  }
  // Taken before the entry that holds the pointer is freed.
  MemPool* pool = entry->processor->pool;
  lbPoolTextFree(pool, &entry->user);
  lbPoolDelete(pool, entry);
}

Status gridMapUser(GridAlgorithm* algorithm, GridCluster* cluster, const std::u16string& user,
                   LbConnInst* instance) {
  LbProcessor* processor = algorithm->processor;
  auto* entry = lbPoolNew<GridUserEntry>(processor->pool);
  if (!entry) return HQ_E_NOMEM;
  entry->processor = processor;
  entry->algorithm = algorithm;
  entry->instance = instance;
  // Counts the client now being placed; knownHost adds one for each later client of this user.
  entry->references.store(1);
  if (lbPoolTextCopy(processor->pool, user.data(), user.size(), &entry->user) != HQ_OK) {
    lbPoolDelete(processor->pool, entry);
    return HQ_E_NOMEM;
  }
  // Raised before the insert, so that freeing the entry, on failure or later, has a matching count
  // to lower.
  if (GridAliasData* record = gridMachineRecord(instance, algorithm)) record->userCount.fetch_add(1);
  const std::u16string_view host = gridHostOf(instance);
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "New user request, directing to host %.*s for grid request.",
              int(host.size()), host.data());
  Status status = HQ_OK;
  // The key is the entry's own copy of the name, with its length in bytes: 5 characters make 10.
  // Lookups must use the same unit.
  MapNode* node = cluster->userMap->hqMapInsert(0, 0, entry, nullptr, entry->user.text,
                                               uint32_t(entry->user.length * sizeof(char16_t)), &status);
  if (node) return HQ_OK;
  // A temporary node lets the callback undo the machine's count, the text and the entry together.
  MapNode lost{0, 0, entry, nullptr, 0};
  lsfUserMapEntryFree(nullptr, &lost);
  return status != HQ_OK ? status : HQ_E_NOMEM;
}

void gridUserLeaves(GridAlgorithm* algorithm, GridCluster* cluster, const std::u16string& user) {
  HostMap* map = cluster->userMap;
  if (!map || user.empty()) return;
  MapNode* node = map->hqMapFind(HQ_MAP_HOLD, user.data(), uint32_t(user.size() * sizeof(char16_t)));
  if (!node) return;
  auto* entry = static_cast<GridUserEntry*>(node->value);
  int32_t references = entry->references.load();
  while (references > 0 && !entry->references.compare_exchange_weak(references, references - 1)) {
  }
  // references still holds the value before the decrement: 3 leaves 2, and a count already at 0
  // stays 0.
  const uint32_t left = references > 0 ? uint32_t(references - 1) : 0;
  const std::u16string_view host = gridHostOf(entry->instance);
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "User disconnecting from server on host %.*s, reducing count (%u).",
              int(host.size()), host.data(), left);
  // Both branches give up the hold taken by hqMapFind; the last client's leaving also removes the
  // mapping, so the user's next request is placed afresh. Don't use the entry after this.
  if (left == 0)
    map->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  else
    map->hqMapUnhold(node);
}

}  // namespace hq
