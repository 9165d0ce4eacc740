/*
 * Runs one thread that asks each registered pool, about every millisecond, to hand over a reading
 * gone stale. Offers keep it ticking; after 100 ticks without one it sleeps until the next offer
 * sets ticking_. Removing the last pool raises generation_, which ends the thread, and a later
 * first offer starts a new one.
 */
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
  // Set before ticking_ is read, while keepTicking clears ticking_ before it reads recent_: in
  // another order both sides could miss the offer.
  recent_.store(true);
  if (!first && ticking_.load()) return;
  {
    std::lock_guard lock(mutex_);
    pools_.insert(pool);
    if (ticking_.load()) return;
    ticking_.store(true);
    if (!thread_.joinable()) {
      thread_ = std::thread([this, generation = generation_] { run(generation); });
      return;
    }
  }
  wake_.notify_all();
}

void ReadingWatch::forget(CallWorkers* pool) {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    if (pools_.erase(pool) == 0 || !pools_.empty() || !thread_.joinable()) return;
    ++generation_;
    ticking_.store(false);
    // Taken out under the lock, so that a new offer can start its own thread, but joined outside
    // it, as run() needs the lock to see the new generation.
    ending.swap(thread_);
  }
  wake_.notify_all();
  ending.join();
}

bool ReadingWatch::keepTicking() {
  if (recent_.exchange(false)) return true;
  ticking_.store(false);
  if (!recent_.exchange(false)) return false;
  ticking_.store(true);  // an offer came as it was to sleep
  return true;
}

void ReadingWatch::run(uint64_t generation) {
  std::unique_lock lock(mutex_);
  int idle = 0;
  for (;;) {
    if (generation != generation_) return;
    if (idle >= kIdleTicks) {
      if (!keepTicking())
        wake_.wait(lock, [&] { return ticking_.load() || generation != generation_; });
      if (generation != generation_) return;
      idle = 0;
    }
    lock.unlock();
    std::this_thread::sleep_for(kTick);
    lock.lock();
    if (generation != generation_) return;
    uint64_t now = tick_.fetch_add(1) + 1;
    bool offers = false;
    // The pools are called under the lock forget() takes to remove one, so none is called after
    // its removal.
    for (CallWorkers* pool : pools_) offers |= pool->handOverIfStale(now);
    idle = offers || recent_.exchange(false) ? 0 : idle + 1;
  }
}

}  // namespace hq::transport
