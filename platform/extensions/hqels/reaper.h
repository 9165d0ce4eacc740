// The one thread of the launch extension that watches every started process through its pidfd,
// collects it the moment it ends (no zombies) and reports the end.
#pragma once

#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "hq/status.h"
#include "platform/extensions/hqels/els_process.h"

namespace hq {

class Reaper {
 public:
  Reaper();
  // Stops the thread. Processes still running are no longer watched; their exit callbacks are
  // not called.
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  bool valid() const { return thread_.joinable(); }
  // Takes the reaper's reference of the process and watches it; false (reference dropped) when
  // it cannot be watched.
  bool watch(ElsProcessImpl* process);
  // Start returned the process to its caller: its end may be reported from now on.
  void startReturned(ElsProcessImpl* process);

 private:
  void run();
  void wake();
  void ended(ElsProcessImpl* process);
  std::vector<ElsProcessImpl*> takeDue();

  int epoll_ = -1;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::unordered_set<ElsProcessImpl*> watched_;  // still running, with the reaper's reference
  std::vector<ElsProcessImpl*> due_;             // ended before start returned
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hq
