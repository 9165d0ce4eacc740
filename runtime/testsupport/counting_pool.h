// A MemPool for tests: every block is a heap block it tracks, so a test can tell what is still
// allocated, catch a free of a foreign block, and make the n-th allocation fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "hq/mem_pool.h"

namespace hq::testing {

class CountingPool final : public MemPool {
 public:
  ~CountingPool() override {
    for (auto& [block, size] : live_) std::free(block);
  }
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override {
    if (failAt_ != 0 && ++allocations_ == failAt_) return nullptr;
    void* block = (flags & HQ_POOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (block) live_[block] = size;
    return block;
  }
  void hqPoolFree(void* block) override {
    if (!block) return;
    if (live_.erase(block) == 0) {
      ADD_FAILURE() << "free of a block this pool did not hand out";
      return;
    }
    std::free(block);
  }
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) override {
    void* grown = hqPoolAlloc(size, flags);
    if (!grown || !block) return grown;
    auto old = live_.find(block);
    if (old != live_.end()) std::memcpy(grown, block, old->second < size ? old->second : size);
    hqPoolFree(block);
    return grown;
  }

  size_t live() const { return live_.size(); }
  // The n-th allocation from now (1 = the next) returns null; 0 turns this off.
  void failAllocation(uint64_t n) {
    failAt_ = n;
    allocations_ = 0;
  }

 private:
  std::map<void*, uint64_t> live_;
  uint64_t failAt_ = 0;
  uint64_t allocations_ = 0;
};

}  // namespace hq::testing
