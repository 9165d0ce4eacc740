// One mutex and condition for every event of a kernel: a post wakes all waiters, and each waiter
// checks the events it waits for. A task can wait for any set of events without registering
// itself with each of them.
#pragma once

#include <condition_variable>
#include <mutex>

namespace hq {

struct WaitHub {
  std::mutex mutex;
  std::condition_variable changed;
};

}  // namespace hq
