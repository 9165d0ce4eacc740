// The process's one watch over the readings that threads running a call hold on offer: a
// connection's reading stays with the thread that read a call while the call runs, unless the
// call is still running a tick later, when an idle thread of its pool takes the reading over. So a
// call that waits (for a lock, another connection, a launch) holds up the frames behind it for a
// millisecond or two at most. The watch ticks only while calls are run so (a tick is about a
// millisecond), and its thread ends with the last pool it watched, so that a process that closed
// its connections ends with no thread of its own left.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace hq::transport {

class CallWorkers;

class ReadingWatch {
 public:
  static ReadingWatch& instance();

  // The tick an offer made now is stamped with.
  uint64_t tick() const { return tick_.load(std::memory_order_relaxed); }
  // Before a pool offers its reading: watched from the first offer until forget().
  void offering(CallWorkers* pool, bool first);
  // After it returns, the watch no longer calls into the pool.
  void forget(CallWorkers* pool);

 private:
  ReadingWatch() = default;
  void run(uint64_t generation);
  // False, the watch going to sleep, when no offer came since the last call.
  bool keepTicking();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_set<CallWorkers*> pools_;
  std::atomic<uint64_t> tick_{1};
  // An offer since the watch last looked, and whether it ticks: an offer that finds it asleep
  // wakes it (both sequentially consistent, so that one of the two sides sees the other).
  std::atomic<bool> recent_{false};
  std::atomic<bool> ticking_{false};
  std::thread thread_;
  uint64_t generation_ = 0;  // a thread of an older one ends
};

}  // namespace hq::transport
