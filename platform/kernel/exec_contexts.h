// Execution contexts by name. A context counts the threads attached to it; a thread the kernel
// does not know gets a task of its own for its outermost attachment (so hqTaskCurrent answers
// on it meanwhile), and the task goes with that attachment's detach.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hq/kernel.h"
#include "platform/kernel/host_task_impl.h"
#include "platform/kernel/task_registry.h"

namespace hq {

class ExecContext {
 public:
  explicit ExecContext(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  ExecRunner* runner() const { return runner_.load(std::memory_order_acquire); }
  // The first non-null runner stays.
  void offerRunner(ExecRunner* runner);
  // Threads attached now (an attachment nested in another of the same thread counts again).
  uint32_t attached() const { return attached_.load(std::memory_order_relaxed); }

 private:
  friend class ExecContexts;
  const std::string name_;
  std::atomic<ExecRunner*> runner_{nullptr};
  std::atomic<uint32_t> attached_{0};
};

class ExecContexts {
 public:
  ExecContexts(WaitHub& hub, TaskRegistry& tasks) : hub_(hub), tasks_(tasks) {}

  ExecContext* open(const char* name, ExecRunner* runner);
  // Null for a null record or name.
  HostTask* attach(ExecAttach* attach, const char* name);
  HostTask* attach(ExecAttach* attach, ExecContext* context);
  void detach(ExecAttach* attach);

 private:
  WaitHub& hub_;
  TaskRegistry& tasks_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ExecContext>, std::less<>> contexts_;
};

}  // namespace hq
