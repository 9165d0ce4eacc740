// A listener conversation's record, made zeroed in the hatcher's pool with its three entries: the
// start of every conversation the core holds (operator, UUID, Connect Back and its answer wait).
#pragma once

#include <new>

#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxsam.h"

namespace hq {

struct ConversationEntries {
  Status (*destroy)(ConversationRecord* self);
  void (*dataReady)(ListenerService* listener, ListenerEvent* event);
  void (*abort)(ListenerService* listener, ListenerEvent* event, StatusSink* sink);
};

// Null when the pool is out of memory: the caller says so in its own terms.
template <typename Record>
Record* shtcNewConversation(HatcherState* state, const ConversationEntries& entries) {
  void* block = state->pool->hqPoolAlloc(sizeof(Record), HQ_POOL_ZERO);
  if (!block) return nullptr;
  auto* record = new (block) Record{};
  record->header.destroy = entries.destroy;
  record->header.dataReady = entries.dataReady;
  record->header.abort = entries.abort;
  return record;
}

}  // namespace hq
