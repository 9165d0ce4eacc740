// MemPool: a named pool; destroying it frees every block still allocated from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hq {

// Allocation flag: the block is zero-filled.
inline constexpr uint32_t HQ_POOL_ZERO = 0x80000000u;

struct PoolAttrs {
  uint32_t flags = 0;
  uint32_t reserved[7] = {};
};

class MemPool {
 public:
  virtual ~MemPool() = default;
  virtual void hqPoolDestroy() = 0;                                          // slot 2
  virtual void* hqPoolAlloc(uint64_t size, uint32_t flags) = 0;              // slot 3
  virtual void hqPoolFree(void* block) = 0;                                  // slot 4
  virtual void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) = 0;  // slot 5
};

}  // namespace hq
