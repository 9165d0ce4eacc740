#include "platform/kernel/host_event_impl.h"

namespace hq {

// A waiter may release the event as soon as it sees the post, so nothing of the event is read
// once it is posted: the hub is the kernel's and outlives it.
void EventImpl::hqEventPost(uint32_t code) {
  WaitHub& hub = hub_;
  {
    std::lock_guard lock(hub.mutex);
    code_ = code;
    posted_.store(true, std::memory_order_release);
  }
  hub.changed.notify_all();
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
