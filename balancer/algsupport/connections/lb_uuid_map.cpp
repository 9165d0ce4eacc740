// "ConnUUIDMap" entries. A value carries its own copy of the instance's id, in the same pool block,
// so a reader holding an entry never reads a text that an id change or a teardown freed; the
// instance itself is found again by that id wherever the reader holds the cluster's records.
#include "balancer/algsupport/connections/lb_uuid_map.h"

#include <cstring>
#include <new>

#include "balancer/processor/placement/lb_lookup.h"
#include "hq/mem_pool.h"

namespace hq {

namespace {

constexpr uint32_t kUuidBytes = 16;

const char16_t* keyOf(const uint8_t uuid[16]) { return reinterpret_cast<const char16_t*>(uuid); }

LbUuidMapValue* newValue(LbProcessor* processor, LbConnInst* instance) {
  const RuxString* id = instance->id;
  uint32_t bytes = id ? id->byteCount : 0;
  uint64_t size = sizeof(LbUuidMapValue) + sizeof(RuxString) + bytes + sizeof(char16_t);
  void* block = processor->pool->hqPoolAlloc(size, HQ_POOL_ZERO);
  if (!block) return nullptr;
  auto* value = new (block) LbUuidMapValue();
  value->pool = processor->pool;
  value->key = instance->uuid;
  auto* copy = new (value + 1) RuxString{bytes};
  if (bytes) std::memcpy(copy->text(), id->text(), bytes);
  value->instanceId = copy;
  return value;
}

Status insertUnder(LbProcessor* processor, LbConnInst* instance, const uint8_t uuid[16]) {
  HostMap* map = processor->connUuidMap;
  if (!map) return HQ_E_NOMEM;
  LbUuidMapValue* value = newValue(processor, instance);
  if (!value) return HQ_E_NOMEM;
  Status status = HQ_OK;
  if (!map->hqMapInsert(0, 0, value, nullptr, keyOf(uuid), kUuidBytes, &status)) {
    processor->pool->hqPoolFree(value);
    return HQ_E_NOMEM;
  }
  return HQ_OK;
}

}  // namespace

Status lbUuidMapInsert(LbProcessor* processor, LbConnInst* instance) {
  return insertUnder(processor, instance, instance->uuid);
}

MapNode* lbUuidMapFind(LbProcessor* processor, const uint8_t uuid[16]) {
  HostMap* map = processor->connUuidMap;
  return map ? map->hqMapFind(HQ_MAP_HOLD, keyOf(uuid), kUuidBytes) : nullptr;
}

void lbUuidMapUnhold(LbProcessor* processor, MapNode* node) {
  if (node && processor->connUuidMap) processor->connUuidMap->hqMapUnhold(node);
}

void lbUuidMapRemove(LbProcessor* processor, const uint8_t uuid[16]) {
  MapNode* node = lbUuidMapFind(processor, uuid);
  // The entry-destroy routine frees the value once the last reader lets go of it.
  if (node) processor->connUuidMap->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
}

void lbUuidMapRemoveOwn(LbProcessor* processor, LbConnInst* instance) {
  MapNode* node = lbUuidMapFind(processor, instance->uuid);
  if (!node) return;
  const auto* value = static_cast<const LbUuidMapValue*>(node->value);
  if (value && value->key == instance->uuid) {
    processor->connUuidMap->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  } else {
    lbUuidMapUnhold(processor, node);
  }
}

Status lbUuidMapRepoint(LbProcessor* processor, const uint8_t uuid[16], LbConnInst* instance) {
  lbUuidMapRemove(processor, uuid);
  return insertUnder(processor, instance, uuid);
}

LbConnInst* lbUuidMapInstance(LbProcessor* processor, LbServer* server, const MapNode* node) {
  const auto* value = node ? static_cast<const LbUuidMapValue*>(node->value) : nullptr;
  if (!value || !value->instanceId || !server) return nullptr;
  return lbFindConnInst(processor, server, value->instanceId->text(), value->instanceId->units());
}

}  // namespace hq
