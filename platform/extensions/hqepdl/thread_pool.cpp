#include "platform/extensions/hqepdl/thread_pool.h"

#include <system_error>

namespace hq {

namespace {

// The pool runs items synchronously, so an item is done when its routine returns: completing it
// has nothing left to do.
Status completeItem(WorkCompletion*) { return HQ_OK; }

}  // namespace

ThreadPool::ThreadPool(const WorkerPoolAttrs& attrs)
    : routine_(attrs.routine), context_(attrs.context) {
  completion_.complete = completeItem;
}

Status ThreadPool::start(uint32_t threadCount) {
  try {
    for (uint32_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    shutdown(0, 0, 0);
    return HQ_E_THREAD_CREATE;
  }
  return HQ_OK;
}

void ThreadPool::release() {
  shutdown(0, 0, 0);
  delete this;
}

Status ThreadPool::queue(void* item, uint64_t, uint64_t, StatusSink*) {
  if (!item) return HQ_E_INVALID_ARG;  // a null item is how a thread learns the pool has ended
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return HQ_E_POOL_SHUT_DOWN;
    items_.push_back(item);
  }
  wake_.notify_one();
  return HQ_OK;
}

Status ThreadPool::shutdown(uint64_t, uint64_t, uint64_t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::lock_guard<std::mutex> join(joinMutex_);
  for (std::thread& thread : threads_) {
    // A routine that shuts its own pool down cannot wait for itself; its thread ends after it.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
      continue;
    }
    thread.join();
  }
  threads_.clear();
  return HQ_OK;
}

void* ThreadPool::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
  if (items_.empty()) return nullptr;
  void* item = items_.front();
  items_.pop_front();
  return item;
}

void ThreadPool::run() {
  while (void* item = take()) routine_(context_, item, this, &completion_);
}

}  // namespace hq
