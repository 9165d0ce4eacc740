#include "platform/rux/transport/call_workers.h"

#include <algorithm>
#include <system_error>

#include "platform/rux/transport/reading_watch.h"
#include "platform/rux/transport/socket_io.h"

namespace hq::transport {

bool CallWorkers::post(Job call) {
  {
    std::lock_guard lock(mutex_);
    size_t free = maxCalls_ - std::min(running_, maxCalls_);
    if (stopping_ || calls_.size() >= free + maxWaiting_ || !slots_.take()) return false;
    calls_.push_back(std::move(call));
    if (!addThreadIfShort()) {
      calls_.pop_back();
      slots_.give();
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

bool CallWorkers::read(Job reading) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    reading_ = std::move(reading);
    if (!addThreadIfShort()) {
      reading_ = nullptr;
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

namespace {

// The pool whose reading this thread holds on offer while it runs a call.
thread_local CallWorkers* offeringPool = nullptr;

}  // namespace

void CallWorkers::offer(Job reading) {
  // Watched before the offer is stamped, so that the watch sees every offer. Only the reading
  // touches watched_.
  ReadingWatch::instance().offering(this, !watched_);
  watched_ = true;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  reading_ = std::move(reading);
  offered_ = true;
  offerAt_ = steadyTicks(std::chrono::steady_clock::now());
}

bool CallWorkers::takeOffer() {
  std::lock_guard lock(mutex_);
  return withdrawOffer();
}

bool CallWorkers::withdrawOffer() {
  if (!offered_) return false;
  offered_ = false;
  reading_ = nullptr;
  return true;
}

bool CallWorkers::runHere(Job& call, Job reading, bool* readOn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !calls_.empty() || running_ >= maxCalls_ || !slots_.take()) return false;
    ++running_;
  }
  offer(std::move(reading));
  offeringPool = this;
  call();
  call = nullptr;
  offeringPool = nullptr;
  std::lock_guard lock(mutex_);
  *readOn = withdrawOffer();
  callEnded();
  return true;
}

void CallWorkers::waitingForAnswer() {
  if (CallWorkers* pool = offeringPool) {
    std::lock_guard lock(pool->mutex_);
    pool->handOver();
  }
}

bool CallWorkers::handOverIfStale(int64_t now) {
  std::lock_guard lock(mutex_);
  if (!offered_) return false;
  if (now - offerAt_ >= std::chrono::steady_clock::duration(kHandOverAfter).count()) handOver();
  return true;
}

// Without a thread to take it, the reading stays on offer: the thread that offered it reads on
// once its call is over.
void CallWorkers::handOver() {
  if (!offered_) return;
  offered_ = false;
  if (!addThreadIfShort()) {
    offered_ = true;
    return;
  }
  wake_.notify_one();
}

// At most maxCalls threads run calls, so that with one more the reading always finds a thread.
// A process at the system's task limit cannot start one: the work is refused or waits, and the
// process goes on.
bool CallWorkers::addThreadIfShort() {
  size_t startable = (reading_ && !offered_ ? 1 : 0) +
                     std::min(calls_.size(), maxCalls_ - std::min(running_, maxCalls_));
  if (idle_ >= startable || threads_.size() > maxCalls_) return true;
  for (std::thread& thread : retired_) thread.join();
  retired_.clear();
  try {
    threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CallWorkers::retire() {
  auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& thread) {
    return thread.get_id() == std::this_thread::get_id();
  });
  retired_.push_back(std::move(*self));
  threads_.erase(self);
}

void CallWorkers::callEnded() {
  slots_.give();
  --running_;
  if (!calls_.empty()) wake_.notify_one();
  else if (running_ == 0) idleChanged_.notify_all();
}

void CallWorkers::run() {
  std::unique_lock lock(mutex_);
  for (bool first = true;; first = false) {
    // One idle thread is kept for what comes next; another leaves at once, so that the threads a
    // burst of calls started do not outlive it.
    bool work = (reading_ && !offered_) || (!calls_.empty() && running_ < maxCalls_);
    if (!first && idle_ != 0 && !work && !stopping_) return retire();
    ++idle_;
    bool woken = wake_.wait_for(lock, kIdleLife, [&] {
      return stopping_ || (reading_ && !offered_) || (!calls_.empty() && running_ < maxCalls_);
    });
    --idle_;
    if (stopping_) return;
    if (!woken) return retire();
    bool isCall = !reading_ || offered_;
    Job job;
    if (isCall) {
      job = std::move(calls_.front());
      calls_.pop_front();
      ++running_;
    } else {
      job.swap(reading_);
    }
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the call counts as ended
    lock.lock();
    if (isCall) callEnded();
  }
}

bool CallWorkers::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idleChanged_.wait_for(lock, limit,
                               [&] { return stopping_ || (calls_.empty() && running_ == 0); });
}

void CallWorkers::stop() {
  ReadingWatch::instance().forget(this);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (size_t dropped = calls_.size(); dropped != 0; --dropped) slots_.give();
    calls_.clear();
    reading_ = nullptr;
    offered_ = false;
    threads.swap(threads_);
    for (std::thread& thread : retired_) threads.push_back(std::move(thread));
    retired_.clear();
  }
  wake_.notify_all();
  idleChanged_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace hq::transport
