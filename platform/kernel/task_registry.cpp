/*
 * Maps thread ids to tasks under one mutex. A thread reaches only its own entry, so it must remove
 * that itself before ending: a later thread may get the same id.
 */
#include "platform/kernel/task_registry.h"

namespace hq {

void TaskRegistry::add(TaskImpl* task) {
  std::lock_guard lock(mutex_);
  tasks_[std::this_thread::get_id()] = task;
}

void TaskRegistry::remove() {
  std::lock_guard lock(mutex_);
  tasks_.erase(std::this_thread::get_id());
}

TaskImpl* TaskRegistry::current() {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::this_thread::get_id());
  return it == tasks_.end() ? nullptr : it->second;
}

}  // namespace hq
