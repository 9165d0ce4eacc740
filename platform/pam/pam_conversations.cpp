#include "platform/pam/pam_conversations.h"

#include <system_error>
#include <utility>

namespace hq {

PamConversations::PamConversations(size_t threads, size_t queued)
    : threadsMax_(threads), queuedMax_(queued) {}

PamConversations::~PamConversations() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool PamConversations::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_ || jobs_.size() >= queuedMax_) return false;
  if (idle_ <= jobs_.size() && threads_.size() < threadsMax_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;  // the threads there are take it in turn
    }
  }
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void PamConversations::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing is left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it held goes before the lock is taken again
    lock.lock();
  }
}

PamConversations& PamConversations::shared() {
  static PamConversations pool;
  return pool;
}

}  // namespace hq
