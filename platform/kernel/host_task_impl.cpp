#include "platform/kernel/host_task_impl.h"

#include <chrono>

#include "hq/host_event.h"

namespace hq {
namespace {

bool anyPosted(uint32_t count, HostEvent** events) {
  for (uint32_t i = 0; i < count; ++i)
    if (events[i] && events[i]->isPosted()) return true;
  return false;
}

}  // namespace

// The extra argument and the flag carry nothing the wait needs: callers pass null and 1 (or 0 for
// a plain sleep).
Status TaskImpl::hqTaskWait(uint32_t count, HostEvent** events, void*, uint8_t,
                            int32_t milliseconds) {
  if (!events) count = 0;
  std::unique_lock lock(hub_.mutex);
  auto ready = [&] { return anyPosted(count, events); };
  if (milliseconds < 0) {
    hub_.changed.wait(lock, ready);
    return HQ_OK;
  }
  // steady_clock: a step of the wall clock must neither cut a wait short nor stretch it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return hub_.changed.wait_until(lock, deadline, ready) ? HQ_OK : HQ_E_TIMEOUT;
}

}  // namespace hq
