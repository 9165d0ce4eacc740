// A named pool: every block is its own malloc (so AddressSanitizer sees each block on its own),
// with a small header in front that links it into the pool's ring, so that allocate, free and
// realloc cost the same however many blocks are live, and destroying the pool frees whatever is
// still allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "hq/mem_pool.h"

namespace hq {

class MemPoolImpl final : public MemPool {
 public:
  explicit MemPoolImpl(const char* name);
  ~MemPoolImpl() override;

  void hqPoolDestroy() override { delete this; }
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override;
  void hqPoolFree(void* block) override;
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) override;

  size_t blockCount();

 private:
  // In front of every block. The seal ties the header to this pool and to its own address, so a
  // block of another pool, a freed block or a stray pointer is refused instead of corrupting
  // memory. Its size keeps the block behind it aligned for any type.
  struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    uint64_t size;  // as asked for
    uint64_t seal;
  };
  static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0);

  uint64_t sealOf(const BlockHeader* header) const;
  BlockHeader* ownHeader(void* block) const;  // null when the block is not one of ours
  void link(BlockHeader* header, uint64_t size);
  void unlink(BlockHeader* header);

  std::mutex mutex_;
  BlockHeader ring_;  // the anchor of the ring of live blocks
  size_t count_ = 0;
  std::string name_;
};

}  // namespace hq
