// A client that waits for capacity on its own thread (a LoadBalance call, a child's forwarded
// placement) without holding the cluster lock: it is parked on the cluster's wait list like a
// Bridge client, so the clients of the cluster are placed meanwhile, and its thread sleeps until
// the list wakes it or its deadline comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "balancer/model/records/lb_wait_list.h"

namespace hq {

class LbThreadWaiter final : public LbWaiter {
 public:
  void wake(LbWakeReason reason) override;

  // Parks on list with the ticket the decision read and sleeps until woken or until deadline
  // (monotonic ms, not 0). Returns at once when capacity was freed since the ticket.
  void waitOn(LbWaitList& list, uint64_t deadline, uint64_t ticket);

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wakeCame_ = false;
};

}  // namespace hq
