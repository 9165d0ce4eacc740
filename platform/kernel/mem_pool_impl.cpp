#include "platform/kernel/mem_pool_impl.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define HQ_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HQ_POOL_ASAN 1
#endif
#endif

#ifdef HQ_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace hq {
namespace {

constexpr uint64_t kSealTag = 0x68715f706f6f6c31ull;

// A stray pointer's would-be header may lie in a redzone or in freed memory. Under
// AddressSanitizer that is asked first, so a refused free stays a quiet refusal there too.
bool headerReadable([[maybe_unused]] const void* header, [[maybe_unused]] size_t size) {
#ifdef HQ_POOL_ASAN
  return __asan_region_is_poisoned(const_cast<void*>(header), size) == nullptr;
#else
  return true;
#endif
}

}  // namespace

MemPoolImpl::MemPoolImpl(const char* name) : name_(name ? name : "") {
  ring_.prev = ring_.next = &ring_;
  ring_.size = 0;
  ring_.seal = 0;
}

MemPoolImpl::~MemPoolImpl() {
  for (BlockHeader* header = ring_.next; header != &ring_;) {
    BlockHeader* next = header->next;
    std::free(header);
    header = next;
  }
}

uint64_t MemPoolImpl::sealOf(const BlockHeader* header) const {
  return kSealTag ^ reinterpret_cast<uintptr_t>(this) ^ reinterpret_cast<uintptr_t>(header);
}

MemPoolImpl::BlockHeader* MemPoolImpl::ownHeader(void* block) const {
  auto address = reinterpret_cast<uintptr_t>(block);
  if (address % alignof(BlockHeader) != 0 || address < sizeof(BlockHeader)) return nullptr;
  auto* header = reinterpret_cast<BlockHeader*>(address - sizeof(BlockHeader));
  if (!headerReadable(header, sizeof(BlockHeader)) || header->seal != sealOf(header)) return nullptr;
  return header;
}

void MemPoolImpl::link(BlockHeader* header, uint64_t size) {
  header->size = size;
  header->seal = sealOf(header);
  header->prev = ring_.prev;
  header->next = &ring_;
  ring_.prev->next = header;
  ring_.prev = header;
  ++count_;
}

void MemPoolImpl::unlink(BlockHeader* header) {
  header->prev->next = header->next;
  header->next->prev = header->prev;
  header->seal = 0;  // a second free of the same block is then refused
  --count_;
}

void* MemPoolImpl::hqPoolAlloc(uint64_t size, uint32_t flags) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  const size_t total = sizeof(BlockHeader) + static_cast<size_t>(size);
  void* memory = (flags & HQ_POOL_ZERO) ? std::calloc(1, total) : std::malloc(total);
  if (!memory) return nullptr;
  auto* header = static_cast<BlockHeader*>(memory);
  std::lock_guard lock(mutex_);
  link(header, size);
  return header + 1;
}

// A block this pool did not hand out is left alone: freeing it here would corrupt its real owner.
void MemPoolImpl::hqPoolFree(void* block) {
  if (!block) return;
  BlockHeader* header;
  {
    std::lock_guard lock(mutex_);
    header = ownHeader(block);
    if (!header) return;
    unlink(header);
  }
  std::free(header);
}

void* MemPoolImpl::hqPoolRealloc(void* block, uint64_t size, uint32_t flags) {
  if (!block) return hqPoolAlloc(size, flags);
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  std::lock_guard lock(mutex_);
  BlockHeader* header = ownHeader(block);
  if (!header) return nullptr;
  const uint64_t oldSize = header->size;
  unlink(header);
  auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + static_cast<size_t>(size)));
  if (!moved) {
    link(header, oldSize);  // the old block stays valid and owned
    return nullptr;
  }
  link(moved, size);
  if ((flags & HQ_POOL_ZERO) && size > oldSize)
    std::memset(reinterpret_cast<char*>(moved + 1) + oldSize, 0, size - oldSize);
  return moved + 1;
}

size_t MemPoolImpl::blockCount() {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace hq
