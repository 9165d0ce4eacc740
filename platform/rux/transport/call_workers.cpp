#include "platform/rux/transport/call_workers.h"

namespace hq::transport {

bool CallWorkers::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    bool noThreadFree = idle_ <= jobs_.size() && threads_.size() >= maxThreads_;
    if (stopping_ || (noThreadFree && jobs_.size() >= maxWaiting_)) return false;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_)
      threads_.emplace_back([this] { run(); });
  }
  wake_.notify_one();
  return true;
}

void CallWorkers::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    idleChanged_.notify_all();
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

bool CallWorkers::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idleChanged_.wait_for(lock, limit, [&] {
    return stopping_ || (jobs_.empty() && idle_ == threads_.size());
  });
}

void CallWorkers::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  idleChanged_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace hq::transport
