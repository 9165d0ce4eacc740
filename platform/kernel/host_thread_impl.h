// A thread the kernel started: it has a task of its own while its routine runs, and posts the
// spec's start and end events around the routine.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hq/host_thread.h"
#include "platform/kernel/task_registry.h"
#include "platform/kernel/wait_hub.h"

namespace hq {

class ThreadImpl final : public HostThread {
 public:
  // Starts the thread; null when the system refuses (reason in the message).
  static ThreadImpl* start(const ThreadSpec& spec, WaitHub& hub, TaskRegistry& tasks,
                           std::string* reason);

  void release() override;
  Status join(int32_t milliseconds) override;

 private:
  // Shared with the running thread, which may outlive this object when released from itself.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };

  ThreadImpl() = default;
  static void run(ThreadSpec spec, WaitHub& hub, TaskRegistry& tasks, std::shared_ptr<Done> done);

  std::thread thread_;
  std::shared_ptr<Done> done_ = std::make_shared<Done>();
};

}  // namespace hq
