#include "balancer/processor/placement/lb_thread_waiter.h"

#include <chrono>

#include "balancer/model/lb_clock.h"

namespace hq {

void LbThreadWaiter::wake(LbWakeReason /*reason*/) {
  // Notified under the mutex: the sleeper cannot see the wake, return and end this object before
  // the notification is done.
  std::lock_guard<std::mutex> lock(mutex_);
  wakeCame_ = true;
  woken_.notify_one();
}

void LbThreadWaiter::waitOn(LbWaitList& list, uint64_t deadline, uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeCame_ = false;
  }
  if (!list.park(this, deadline, ticket)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  for (uint64_t left = lbMsUntil(deadline, lbNowMs()); !wakeCame_ && left > 0;
       left = lbMsUntil(deadline, lbNowMs()))
    woken_.wait_for(lock, std::chrono::milliseconds(left));
  if (wakeCame_) return;
  // The deadline came before the timer thread expired the park: taken off the list here, or,
  // when its wake is already on its way, that wake is waited for, so that it never reaches a
  // waiter that is gone.
  lock.unlock();
  if (list.cancel(this)) return;
  lock.lock();
  woken_.wait(lock, [this] { return wakeCame_; });
}

}  // namespace hq
