#include "platform/extensions/hqequ/equ_queue.h"

namespace hq {

void EquQueueImpl::destroy() { delete this; }

Status EquQueueImpl::put(uint32_t, void* item, uint32_t count) {
  if (count != 1 || !item) return HQ_E_INVALID_ARG;
  std::lock_guard<std::mutex> hold(mutex_);
  if (items_.size() >= capacity_) return HQ_E_OUT_OF_RANGE;
  items_.push_back(item);
  return HQ_OK;
}

// Never waits: a caller that finds the queue empty has no item and must say so, instead of hanging
// a listener or runtime thread until someone else gives one back.
void* EquQueueImpl::take(uint32_t, uint32_t count) {
  if (count != 1) return nullptr;
  std::lock_guard<std::mutex> hold(mutex_);
  if (items_.empty()) return nullptr;
  void* item = items_.front();
  items_.pop_front();
  return item;
}

uint32_t EquQueueImpl::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(items_.size());
}

}  // namespace hq
