/*
 * Runs a connection's calls and its reading on one set of threads that share a mutex-guarded
 * state. Calls enter through post() or run on the reading thread through runHere(), while the
 * reading sits in reading_, either free for a thread to take or marked as on offer. run() is the
 * loop of each thread and takes a free reading before any call.
 */
#include "platform/rux/transport/call_workers.h"

#include <algorithm>

#include "platform/rux/transport/reading_watch.h"

namespace hq::transport {

bool CallWorkers::post(Job call) {
  {
    std::lock_guard lock(mutex_);
    // Calls that can start at once do not count as waiting: with 4 allowed, 3 running and
    // maxWaiting 2, the queue may hold 1 + 2 calls.
    size_t free = maxCalls_ - std::min(running_, maxCalls_);
    if (stopping_ || calls_.size() >= free + maxWaiting_) return false;
    calls_.push_back(std::move(call));
    addThreadIfShort();
  }
  wake_.notify_one();
  return true;
}

void CallWorkers::read(Job reading) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    reading_ = std::move(reading);
    addThreadIfShort();
  }
  wake_.notify_one();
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
  offerTick_ = ReadingWatch::instance().tick();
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
    if (stopping_ || !calls_.empty() || running_ >= maxCalls_) return false;
    ++running_;
  }
  offer(std::move(reading));
  offeringPool = this;
  call();
  // What the call holds goes before it counts as ended, as in run().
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

bool CallWorkers::handOverIfStale(uint64_t now) {
  std::lock_guard lock(mutex_);
  if (!offered_) return false;
  // A reading offered at tick 5 stays at tick 6 and is handed over at tick 7, so it had at least
  // one full tick.
  if (offerTick_ + 1 < now) handOver();
  return true;
}

void CallWorkers::handOver() {
  if (!offered_) return;
  // reading_ stays set; clearing the mark alone makes it free for run() to take.
  offered_ = false;
  addThreadIfShort();
  wake_.notify_one();
}

// At most maxCalls threads run calls, so that with one more the reading always finds a thread.
void CallWorkers::addThreadIfShort() {
  size_t startable = (reading_ && !offered_ ? 1 : 0) +
                     std::min(calls_.size(), maxCalls_ - std::min(running_, maxCalls_));
  if (idle_ < startable && threads_.size() <= maxCalls_)
    threads_.emplace_back([this] { run(); });
}

void CallWorkers::callEnded() {
  --running_;
  // After runHere() this thread may go back to reading, so another one must be woken for the
  // queue.
  if (!calls_.empty()) wake_.notify_one();
  else if (running_ == 0) idleChanged_.notify_all();
}

void CallWorkers::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] {
      return stopping_ || (reading_ && !offered_) || (!calls_.empty() && running_ < maxCalls_);
    });
    --idle_;
    if (stopping_) return;
    // With no free reading, the wait can only have ended for a call, so the queue is not empty.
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
    calls_.clear();
    reading_ = nullptr;
    offered_ = false;
    // Joined outside the mutex, which running jobs need in order to finish; a second stop() finds
    // no threads left.
    threads.swap(threads_);
  }
  wake_.notify_all();
  idleChanged_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace hq::transport
