#include "platform/kernel/host_event_impl.h"

namespace hq {

void EventImpl::hqEventPost(uint32_t code) {
  {
    std::lock_guard lock(hub_.mutex);
    code_ = code;
    posted_.store(true, std::memory_order_release);
  }
  hub_.changed.notify_all();
}

Status EventImpl::hqEventGetCode(uint32_t* code) {
  std::lock_guard lock(hub_.mutex);
  if (!posted_.load(std::memory_order_relaxed)) return HQ_E_NOT_POSTED;
  if (code) *code = code_;
  return HQ_OK;
}

void EventImpl::hqEventReset() {
  std::lock_guard lock(hub_.mutex);
  posted_.store(false, std::memory_order_release);
  code_ = 0;
}

}  // namespace hq
