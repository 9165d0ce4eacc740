// A client that waits for capacity without holding a thread, as the core and the cluster's wait
// list (lb_wait_list.h) see it.
#pragma once

#include <cstdint>

namespace hq {

// Why a waiter left the wait list.
enum class LbWakeReason {
  FREED,    // capacity freed, or the whole list was woken: the client looks again
  EXPIRED,  // its deadline came
};

class LbWaiter {
 public:
  // Called exactly once per park that succeeded (never for one cancelled), outside the list's
  // lock, on the thread that freed, woke or expired. It must not wait there, nor take a lock the
  // caller of a free may hold (the cluster lock, an instance lock): it only hands the client to a
  // thread of its own kind, which places it again. A waiter woken by a free whose client went
  // meanwhile lets that look go: the next free or deadline wakes the others.
  virtual void wake(LbWakeReason reason) = 0;

 protected:
  ~LbWaiter() = default;
};

// A client that may be parked instead of holding its thread while no server can take it.
struct LbClientWait {
  LbWaiter* waiter = nullptr;  // woken once after each park
  // In and out: 0 on the client's first look, which sets it from the cluster's time-out; every
  // later look keeps it, so a client's time-out runs from its arrival however often it parks.
  uint64_t deadline = 0;
};

}  // namespace hq
