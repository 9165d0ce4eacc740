// One sender at a time on a connection's stream, and a sender waits for its turn no later than
// its deadline. A lockable (lock, try_lock_until, unlock) for std::unique_lock and
// std::lock_guard; std::timed_mutex would do, but ThreadSanitizer does not see its timed lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hq::transport {

class SendTurn {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !taken_; });
    taken_ = true;
  }
  template <typename Clock, typename Duration>
  bool try_lock_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock guard(mutex_);
    if (!free_.wait_until(guard, deadline, [this] { return !taken_; })) return false;
    taken_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;
};

}  // namespace hq::transport
