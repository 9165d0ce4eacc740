#include "platform/rux/transport/reading_watch.h"

#include <chrono>
#include <thread>

#include "platform/rux/transport/call_workers.h"

namespace hq::transport {

namespace {

constexpr std::chrono::milliseconds kTick{1};
// Ticks without an offer before the watch sleeps until the next.
constexpr int kIdleTicks = 100;

}  // namespace

// Never destroyed: connections that outlive main() still offer.
ReadingWatch& ReadingWatch::instance() {
  static ReadingWatch* watch = new ReadingWatch;
  return *watch;
}

void ReadingWatch::offering(CallWorkers* pool, bool first) {
  recent_.store(true);
  if (!first && ticking_.load()) return;
  {
    std::lock_guard lock(mutex_);
    pools_.insert(pool);
    if (ticking_.load()) return;
    ticking_.store(true);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
      return;
    }
  }
  wake_.notify_one();
}

void ReadingWatch::forget(CallWorkers* pool) {
  std::lock_guard lock(mutex_);
  pools_.erase(pool);
}

bool ReadingWatch::keepTicking() {
  if (recent_.exchange(false)) return true;
  ticking_.store(false);
  if (!recent_.exchange(false)) return false;
  ticking_.store(true);  // an offer came as it was to sleep
  return true;
}

void ReadingWatch::run() {
  std::unique_lock lock(mutex_);
  int idle = 0;
  for (;;) {
    if (idle >= kIdleTicks && !keepTicking()) wake_.wait(lock, [&] { return ticking_.load(); });
    if (idle >= kIdleTicks) idle = 0;
    lock.unlock();
    std::this_thread::sleep_for(kTick);
    lock.lock();
    uint64_t now = tick_.fetch_add(1) + 1;
    bool offers = false;
    for (CallWorkers* pool : pools_) offers |= pool->handOverIfStale(now);
    idle = offers || recent_.exchange(false) ? 0 : idle + 1;
  }
}

}  // namespace hq::transport
