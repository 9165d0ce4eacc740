// "ConnUUIDMap": the instance that runs each server process, by the process's 16-byte UUID. A
// value is a pool record {pool, the key's location, the instance's id}, freed by the map's
// entry-destroy routine (lbMapValueFree); lookups resolve the id within a server
// (lbFindConnInst), so a value never points at an instance that may be gone.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/host_map.h"
#include "hq/status.h"

namespace hq {

struct LbUuidMapValue {
  MemPool* pool = nullptr;  // first: lbMapValueFree frees the value to it
  const uint8_t* key = nullptr;
  RuxString* instanceId = nullptr;
};

// Enters instance under its `uuid`: HQ_E_NOMEM when the record cannot be had or the map refuses.
Status lbUuidMapInsert(LbProcessor* processor, LbConnInst* instance);
// The held node of uuid, or null; release it with lbUuidMapUnhold.
MapNode* lbUuidMapFind(LbProcessor* processor, const uint8_t uuid[16]);
void lbUuidMapUnhold(LbProcessor* processor, MapNode* node);
// Removes uuid's entry (none: nothing happens).
void lbUuidMapRemove(LbProcessor* processor, const uint8_t uuid[16]);
// Removes the instance's entry by its `uuid` only while the entry is still the instance's own (a
// process instance that took over the process may hold it now).
void lbUuidMapRemoveOwn(LbProcessor* processor, LbConnInst* instance);
// Points uuid's entry at instance (a process instance that took over its parent's process).
Status lbUuidMapRepoint(LbProcessor* processor, const uint8_t uuid[16], LbConnInst* instance);
// The instance a held node names among server's instances (lbFindConnInst), or null.
LbConnInst* lbUuidMapInstance(LbProcessor* processor, LbServer* server, const MapNode* node);

}  // namespace hq
