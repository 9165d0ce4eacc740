// The moments the readers of one firing had their event, until the last of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace eventfanout {

using Clock = std::chrono::steady_clock;

class Receipts {
 public:
  // Before a firing: how many readers will have it.
  void expect(size_t count) {
    std::lock_guard hold(mutex_);
    expected_ = count;
    arrived_ = 0;
  }
  // A reader has it; the moment is taken on the reader's thread, before any wake-up.
  void arrived() {
    Clock::time_point now = Clock::now();
    std::lock_guard hold(mutex_);
    last_ = now;
    if (++arrived_ == expected_) done_.notify_one();
  }
  // Waits for every reader, at most `limit`; the moment of the last one, or false.
  bool waitLast(std::chrono::milliseconds limit, Clock::time_point* last) {
    std::unique_lock hold(mutex_);
    if (!done_.wait_for(hold, limit, [&] { return arrived_ >= expected_; })) return false;
    *last = last_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  size_t expected_ = 0;
  size_t arrived_ = 0;
  Clock::time_point last_;
};

// Microseconds between two moments.
inline double micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace eventfanout
