// Records and texts that live in a MemPool: made zero-filled and constructed in place, freed to
// the same pool. The records hold atomics, so they are constructed, never just zero-filled.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "hq/mem_pool.h"

namespace hq {

template <class Record>
Record* poolNew(MemPool* pool) {
  static_assert(std::is_trivially_destructible_v<Record>, "pool records are freed without destructors");
  void* block = pool ? pool->hqPoolAlloc(sizeof(Record), HQ_POOL_ZERO) : nullptr;
  return block ? new (block) Record{} : nullptr;
}

// Frees a block (a record or a text) and clears the caller's pointer, so that a second teardown
// of the same record finds nothing left to free.
template <class Block>
void poolRelease(MemPool* pool, Block*& block) {
  if (!block) return;
  pool->hqPoolFree(const_cast<std::remove_const_t<Block>*>(block));
  block = nullptr;
}

// An owned NUL-terminated copy of a counted text; null when memory ran out or pool is null.
char16_t* poolTextCopy(MemPool* pool, const char16_t* text, uint64_t length);

// Grows a pool array of Element by extra zero-filled entries; false (array untouched) on no memory.
template <class Element>
bool poolArrayGrow(MemPool* pool, Element*& array, uint64_t count, uint64_t extra) {
  static_assert(std::is_trivially_copyable_v<Element>, "arrays are moved by reallocation");
  uint64_t bytes = (count + extra) * sizeof(Element);
  void* grown = array ? pool->hqPoolRealloc(array, bytes, HQ_POOL_ZERO)
                      : pool->hqPoolAlloc(bytes, HQ_POOL_ZERO);
  if (!grown) return false;
  array = static_cast<Element*>(grown);
  for (uint64_t i = count; i < count + extra; ++i) new (&array[i]) Element{};
  return true;
}

}  // namespace hq
