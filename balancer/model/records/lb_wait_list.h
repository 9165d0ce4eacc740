// The clients of a cluster that wait for capacity. A waiter holds no thread while it waits: it is
// parked here with its deadline and woken once, by whichever comes first, a free of capacity
// (the longest waiting first, one per freed slot), a wake of the whole list (a stop, a flush) or
// its deadline. The list has its own lock, never the cluster lock, and calls no waiter under it,
// so a free may be told from any thread, with or without the cluster lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "balancer/model/records/lb_waiter.h"

namespace hq {

class LbWaitList {
 public:
  LbWaitList() = default;
  // A client parked on a list that goes is woken (FREED): it never waits on a freed list.
  ~LbWaitList() { wakeAll(); }
  LbWaitList(const LbWaitList&) = delete;
  LbWaitList& operator=(const LbWaitList&) = delete;

  // The frees so far. A placement reads it while it still holds the cluster lock and finds no
  // capacity; it parks with it after the lock went.
  uint64_t ticket() const;
  // Parks the waiter until `deadline` (monotonic ms). false, nothing parked, when capacity was
  // freed since `ticket` was read: the wake meant for this client would be lost, so it looks
  // again at once instead.
  bool park(LbWaiter* waiter, uint64_t deadline, uint64_t ticket);
  // Capacity for `slots` more clients came free: the longest waiting are woken, one per slot.
  void freed(uint32_t slots);
  // Every waiter looks again (a stop, a flush of the definitions).
  void wakeAll();
  // Wakes the waiters whose deadline has come by `now` as expired.
  void expire(uint64_t now);
  // Takes the waiter off the list: true when it was there (no wake comes), false when its wake
  // has come or is on its way.
  bool cancel(LbWaiter* waiter);
  // The nearest deadline of a waiter, 0 when nobody waits.
  uint64_t nearestDeadline() const;
  size_t size() const;

 private:
  using Waiters = std::multimap<uint64_t, LbWaiter*>;  // by deadline: the longest waiting first
  // Takes up to `count` waiters from the front whose deadline is at most `due`, and wakes them
  // once the lock is released.
  void wakeFront(size_t count, uint64_t due, LbWakeReason reason);

  mutable std::mutex mutex_;
  uint64_t frees_ = 0;
  Waiters waiters_;
};

}  // namespace hq
