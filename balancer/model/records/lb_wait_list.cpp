/*
 * Keeps parked waiters sorted by deadline and wakes them in batches. A placement reads the ticket,
 * then parks with it, and is refused if the count of frees moved in between. Frees, whole-list
 * wakes and expiry all go through wakeFront, which takes waiters out under the mutex and calls
 * them after releasing it.
 */
#include "balancer/model/records/lb_wait_list.h"

#include <cstdint>
#include <vector>

namespace hq {

uint64_t LbWaitList::ticket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frees_;
}

bool LbWaitList::park(LbWaiter* waiter, uint64_t deadline, uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frees_ != ticket) return false;
  waiters_.emplace(deadline, waiter);
  return true;
}

void LbWaitList::freed(uint32_t slots) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when nobody is parked: a client that read ticket 4 finds 5 here and is not
    // parked.
    frees_ += 1;
  }
  wakeFront(slots, UINT64_MAX, LbWakeReason::FREED);
}

void LbWaitList::wakeAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frees_ += 1;
  }
  wakeFront(SIZE_MAX, UINT64_MAX, LbWakeReason::FREED);
}

void LbWaitList::expire(uint64_t now) { wakeFront(SIZE_MAX, now, LbWakeReason::EXPIRED); }

void LbWaitList::wakeFront(size_t count, uint64_t due, LbWakeReason reason) {
  std::vector<LbWaiter*> woken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto end = waiters_.begin();
    // The map is sorted, so the first deadline past due ends the scan: with 100, 200, 300 and due
    // 200, two waiters leave.
    while (end != waiters_.end() && woken.size() < count && end->first <= due) {
      woken.push_back(end->second);
      ++end;
    }
    waiters_.erase(waiters_.begin(), end);
  }
  for (LbWaiter* waiter : woken) waiter->wake(reason);
}

bool LbWaitList::cancel(LbWaiter* waiter) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->second != waiter) continue;
    waiters_.erase(it);
    return true;
  }
  return false;
}

uint64_t LbWaitList::nearestDeadline() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.empty() ? 0 : waiters_.begin()->first;
}

size_t LbWaitList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.size();
}

}  // namespace hq
