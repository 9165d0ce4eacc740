// The one thread of the launch extension that watches every started process through its pidfd,
// collects it the moment it ends (no zombies) and reports the end. It also relays what the
// processes write to their standard error into the log, each line marked with its process.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hq/status.h"
#include "platform/extensions/hqels/els_process.h"

namespace hq {

class Logger;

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
  // Takes fd, the read end of a started process's standard error (non-blocking), and logs each
  // line the process writes there on logger, marked with the process and its program, until the
  // process closes it. A line longer than kLongestLine is logged in parts.
  void relayErrors(int fd, Logger* logger, pid_t pid, const std::string& program);
  static constexpr size_t kLongestLine = 4096;

 private:
  struct ErrorRelay;
  void run();
  void relayReady();
  void relayLines(ErrorRelay& relay, bool ended);
  void wake();
  void ended(ElsProcessImpl* process);
  std::vector<ElsProcessImpl*> takeDue();

  int epoll_ = -1;
  int relayEpoll_ = -1;  // the standard errors relayed; in epoll_ as one entry
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::unordered_set<ElsProcessImpl*> watched_;  // still running, with the reaper's reference
  std::vector<ElsProcessImpl*> due_;             // ended before start returned
  std::unordered_map<int, std::unique_ptr<ErrorRelay>> relays_;  // by descriptor
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hq
