#include "balancer/model/reports/lb_ignored_clients.h"

#include <algorithm>

#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hq/host_map.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

// The list's entry-destroy routine (context: the pool). It reads nothing but the record: a list
// handed on by a refresh may outlive the instance the record names.
void freeRecord(void* pool, MapNode* node) {
  auto* memory = static_cast<MemPool*>(pool);
  auto* record = static_cast<LbClientRecord*>(node->value);
  if (record->text.text) memory->hqPoolFree(record->text.text);
  lbPoolDelete(memory, record);
}

}  // namespace

Status lbIgnoredClientAdd(LbConnInst* instance, const char16_t* client, uint32_t length) {
  HostMap* list = instance->ignoredClients;
  MemPool* pool = instance->endpoint->processor->pool;
  if (!list) return HQ_E_NOMEM;
  auto* record = lbPoolNew<LbClientRecord>(pool);
  if (!record) return HQ_E_NOMEM;
  record->instance = instance;
  record->text.text = static_cast<char16_t*>(pool->hqPoolAlloc(sizeof(char16_t) * (uint64_t(length) + 1), 0));
  if (!record->text.text) {
    lbPoolDelete(pool, record);
    return HQ_E_NOMEM;
  }
  std::copy(client, client + length, record->text.text);
  record->text.text[length] = 0;
  record->text.length = length;
  // Records are kept by their own address: two clients may well give the same text.
  list->hqMapSetEntryDestroy(freeRecord, pool);
  Status status = HQ_OK;
  if (!list->hqMapInsert(0, 0, record, nullptr, reinterpret_cast<const char16_t*>(&record), sizeof(record), &status)) {
    pool->hqPoolFree(record->text.text);
    lbPoolDelete(pool, record);
    return HQ_E_NOMEM;
  }
  return HQ_OK;
}

bool lbIgnoredClientTake(LbConnInst* instance, const char16_t* client, uint32_t length) {
  HostMap* list = instance->ignoredClients;
  if (!list) return false;
  for (MapNode* node = list->hqMapFirst(nullptr); node; node = list->hqMapFirst(node)) {
    const auto* record = static_cast<const LbClientRecord*>(node->value);
    if (!record || !hqStrEqualNoCase16(record->text.text, record->text.length, client, length)) continue;
    list->hqMapRemove(0, node);
    return true;
  }
  return false;
}

}  // namespace hq
