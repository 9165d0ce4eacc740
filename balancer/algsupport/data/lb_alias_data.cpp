/*
 * Keeps a machine's array of algorithm records: an add first searches by tag, then has the
 * algorithm make a record, stamps it with tag and maker, and grows the array by one slot to hold
 * it.
 */
#include "balancer/algsupport/data/lb_alias_data.h"

#include <cstring>

#include "algorithms/frame/lb_algorithm.h"

namespace hq {

LbAliasData* lbalgFindAliasData(const LbMachine* machine, const LbAlgorithm* algorithm) {
  for (uint64_t i = 0; i < machine->aliasDataCount; ++i) {
    LbAliasData* record = machine->aliasData[i];
    if (record && std::memcmp(record->algorithmTag, algorithm->algorithmTag, sizeof record->algorithmTag) == 0)
      return record;
  }
  return nullptr;
}

Status lbalgAddHostAliasRecord(LbMachine* machine, LbAlgorithm* algorithm) {
  if (!(algorithm->flags & LBALG_ALIAS_DATA) || lbalgFindAliasData(machine, algorithm)) return HQ_OK;
  LbAliasData* record = algorithm->allocAliasData(machine);
  if (!record) return HQ_E_NOMEM;
  std::memcpy(record->algorithmTag, algorithm->algorithmTag, sizeof record->algorithmTag);
  // Set before the array grows, because a record's destroy may reach its pool through this
  // pointer, and the failure path below calls destroy.
  record->algorithm = algorithm;
  MemPool* pool = machine->processor->pool;
  auto** grown = static_cast<LbAliasData**>(
      pool->hqPoolRealloc(machine->aliasData, sizeof(LbAliasData*) * (machine->aliasDataCount + 1), 0));
  // The machine's array pointer and count are still untouched here, so just the new record has to
  // be undone.
  if (!grown) {
    if (record->destroy) record->destroy(record);
    return HQ_E_NOMEM;
  }
  machine->aliasData = grown;
  machine->aliasData[machine->aliasDataCount++] = record;
  return HQ_OK;
}

}  // namespace hq
