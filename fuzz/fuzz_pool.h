// A MemPool for fuzz targets: heap blocks it tracks, so a target can check that what it freed is
// everything it took. A foreign free aborts.
#pragma once

#include <cstdlib>
#include <unordered_set>

#include "hq/mem_pool.h"

namespace hq::fuzzing {

class FuzzPool final : public MemPool {
 public:
  ~FuzzPool() override {
    for (void* block : live_) std::free(block);
  }
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override {
    void* block = (flags & HQ_POOL_ZERO) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (block) live_.insert(block);
    return block;
  }
  void hqPoolFree(void* block) override {
    if (live_.erase(block) == 0) std::abort();
    std::free(block);
  }
  void* hqPoolRealloc(void*, uint64_t, uint32_t) override { std::abort(); }

  size_t live() const { return live_.size(); }

 private:
  std::unordered_set<void*> live_;
};

// A fuzz finding: abort so that libFuzzer keeps the input.
inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace hq::fuzzing
