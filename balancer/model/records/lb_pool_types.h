// Pool-backed containers of the load-balancing model: arrays of record pointers that grow by one,
// singly linked lists, counted texts, and records made zero-filled in the processor's pool.
#pragma once

#include <cstdint>
#include <new>

#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

// An array of record pointers from the processor's pool; it grows by one and shifts down on removal.
template <typename T>
struct LbArray {
  T** items = nullptr;
  int32_t count = 0;

  T* operator[](int32_t i) const { return items[i]; }
  T** begin() const { return items; }
  T** end() const { return items + count; }
  // HQ_E_NOMEM when the pool is out; the array is then unchanged.
  Status append(MemPool* pool, T* item) {
    auto** grown = static_cast<T**>(pool->hqPoolRealloc(items, sizeof(T*) * (count + 1), 0));
    if (!grown) return HQ_E_NOMEM;
    items = grown;
    items[count++] = item;
    return HQ_OK;
  }
  Status insertAt(MemPool* pool, int32_t at, T* item) {
    Status status = append(pool, item);
    if (status != HQ_OK) return status;
    for (int32_t i = count - 1; i > at; --i) items[i] = items[i - 1];
    items[at] = item;
    return HQ_OK;
  }
  bool holds(const T* item) const {
    for (T* held : *this)
      if (held == item) return true;
    return false;
  }
  // Removes the first occurrence; false when the item is not held.
  bool remove(T* item) {
    for (int32_t i = 0; i < count; ++i) {
      if (items[i] != item) continue;
      for (int32_t j = i + 1; j < count; ++j) items[j - 1] = items[j];
      --count;
      return true;
    }
    return false;
  }
  void free(MemPool* pool) {
    if (items) pool->hqPoolFree(items);
    items = nullptr;
    count = 0;
  }
};

// A singly linked list of (value, next) nodes from the processor's pool (lbalgListAppend).
struct LbListNode {
  void* value;
  LbListNode* next;
};

// A UTF-16 copy of a metadata value in the processor's pool, with its length in units. Terminated
// copies carry a NUL after the last unit.
struct LbText {
  char16_t* text = nullptr;
  uint64_t length = 0;
};

// Constructs a zero-filled record of type T in the processor's pool; null when the pool is out.
template <typename T>
T* lbPoolNew(MemPool* pool) {
  void* block = pool->hqPoolAlloc(sizeof(T), HQ_POOL_ZERO);
  return block ? new (block) T() : nullptr;
}
// Ends a record made by lbPoolNew (or an algorithm's allocator) and frees its block.
template <typename T>
void lbPoolDelete(MemPool* pool, T* record) {
  if (!record) return;
  record->~T();
  pool->hqPoolFree(record);
}

}  // namespace hq
