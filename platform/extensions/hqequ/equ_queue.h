// The pointer queue of the hqequ extension.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "hq/hqequ.h"

namespace hq {

// A bounded first-in, first-out queue of bare pointers. It does not own the items: those still
// queued at destroy are not freed.
class EquQueueImpl final : public EquQueue {
 public:
  explicit EquQueueImpl(uint32_t capacity) : capacity_(capacity) {}
  void destroy() override;
  Status put(uint32_t flags, void* item, uint32_t count) override;
  void* take(uint32_t flags, uint32_t count) override;
  uint32_t size() const override;

 private:
  const uint32_t capacity_;
  // Mutable so that size, which is const, can lock it.
  mutable std::mutex mutex_;
  std::deque<void*> items_;
};

}  // namespace hq
