// A named pool: every block is its own malloc, tracked so that destroying the pool frees whatever
// is still allocated (and so AddressSanitizer sees each block on its own).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "hq/mem_pool.h"

namespace hq {

class MemPoolImpl final : public MemPool {
 public:
  explicit MemPoolImpl(const char* name) : name_(name ? name : "") {}
  ~MemPoolImpl() override;

  void hqPoolDestroy() override { delete this; }
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override;
  void hqPoolFree(void* block) override;
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) override;

  size_t blockCount();

 private:
  std::mutex mutex_;
  std::unordered_map<void*, uint64_t> blocks_;  // block -> size asked for
  std::string name_;
};

}  // namespace hq
