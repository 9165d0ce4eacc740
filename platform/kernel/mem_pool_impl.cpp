#include "platform/kernel/mem_pool_impl.h"

#include <cstdlib>
#include <cstring>

namespace hq {
namespace {

// A size of 0 still gives a distinct block, as callers compare and free what they get.
size_t mallocSize(uint64_t size) { return size ? static_cast<size_t>(size) : 1; }

}  // namespace

MemPoolImpl::~MemPoolImpl() {
  for (auto& [block, size] : blocks_) std::free(block);
}

void* MemPoolImpl::hqPoolAlloc(uint64_t size, uint32_t flags) {
  void* block = (flags & HQ_POOL_ZERO) ? std::calloc(1, mallocSize(size)) : std::malloc(mallocSize(size));
  if (!block) return nullptr;
  std::lock_guard lock(mutex_);
  blocks_.emplace(block, size);
  return block;
}

// A block this pool did not hand out is left alone: freeing it here would corrupt its real owner.
void MemPoolImpl::hqPoolFree(void* block) {
  if (!block) return;
  std::lock_guard lock(mutex_);
  if (blocks_.erase(block)) std::free(block);
}

void* MemPoolImpl::hqPoolRealloc(void* block, uint64_t size, uint32_t flags) {
  if (!block) return hqPoolAlloc(size, flags);
  std::lock_guard lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return nullptr;
  uint64_t oldSize = it->second;
  void* moved = std::realloc(block, mallocSize(size));
  if (!moved) return nullptr;  // the old block stays valid and owned
  blocks_.erase(it);
  blocks_.emplace(moved, size);
  if ((flags & HQ_POOL_ZERO) && size > oldSize)
    std::memset(static_cast<char*>(moved) + oldSize, 0, size - oldSize);
  return moved;
}

size_t MemPoolImpl::blockCount() {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

}  // namespace hq
