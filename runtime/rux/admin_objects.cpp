#include "runtime/rux/admin_objects.h"

#include "hq/host_map.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

const char16_t* keyOf(CompRef* const* ref) { return reinterpret_cast<const char16_t*>(ref); }

// The held entry's CompRef once this caller has taken the entry out, or null when another caller
// took it first. The value is read while held: a take-out clears it only once no one holds the
// entry, so no reader meets it half-changed.
CompRef* takeOut(HostMap* map, MapNode* held) {
  auto* ref = static_cast<CompRef*>(held->value);
  return map->hqMapRemove(HQ_MAP_TAKE_OUT | HQ_MAP_REMOVE_UNHOLD, held) == HQ_OK ? ref : nullptr;
}

}  // namespace

Status hqAdminObjectAdd(HostMap* map, CallCtx* ctx, uint32_t kind, CompRef* ref) {
  ref->useCount.fetch_add(1, std::memory_order_relaxed);
  Status status = HQ_OK;
  if (map->hqMapInsert(0, kind, ref, nullptr, keyOf(&ref), sizeof ref, &status)) return HQ_OK;
  hqRuxDropCompRefUse(ctx, ref);
  return status;
}

void hqAdminObjectRemove(HostMap* map, CallCtx* ctx, CompRef* ref) {
  MapNode* held = map->hqMapFind(HQ_MAP_HOLD, keyOf(&ref), sizeof ref);
  if (!held) return;
  if (CompRef* taken = takeOut(map, held)) hqRuxDropCompRefUse(ctx, taken);
}

void hqAdminObjectsEnd(HostMap* map, CallCtx* ctx) {
  while (MapNode* held = map->hqMapNext(HQ_MAP_HOLD, nullptr)) {
    CompRef* ref = takeOut(map, held);
    if (!ref) continue;
    if (ref->classObject) ref->classObject->terminate(ctx, ref);
    hqRuxDropCompRefUse(ctx, ref);
  }
}

}  // namespace hq
