// A fixed set of threads taking work items from one queue, in the order they were queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hq/hqepdl.h"

namespace hq {

class ThreadPool final : public WorkerPool {
 public:
  explicit ThreadPool(const WorkerPoolAttrs& attrs);
  // Starts the threads; 0, or HQ_E_THREAD_CREATE (the pool is then shut down).
  Status start(uint32_t threadCount);

  void release() override;
  Status queue(void* item, uint64_t reserved1, uint64_t reserved2, StatusSink* sink) override;
  Status shutdown(uint64_t reserved1, uint64_t reserved2, uint64_t reserved3) override;

 private:
  void run();
  void* take();  // null once shut down and empty

  WorkRoutine routine_;
  void* context_;
  WorkCompletion completion_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<void*> items_;
  bool stopping_ = false;
  std::mutex joinMutex_;  // one shutdown joins; a second waits for it
  std::vector<std::thread> threads_;
};

}  // namespace hq
