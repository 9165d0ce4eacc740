// Which threads have a task: those the kernel started and the one that made the kernel. Threads
// the kernel does not know get none (hqTaskCurrent answers null) and wait on the default task.
#pragma once

#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/kernel/host_task_impl.h"

namespace hq {

class TaskRegistry {
 public:
  void add(TaskImpl* task);  // for the calling thread
  void remove();             // the calling thread's
  TaskImpl* current();

 private:
  std::mutex mutex_;
  std::unordered_map<std::thread::id, TaskImpl*> tasks_;
};

}  // namespace hq
