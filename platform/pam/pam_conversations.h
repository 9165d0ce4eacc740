// The threads PAM conversations run on: a few of their own, so that a caller's thread never runs
// PAM's modules itself, and a bounded queue of conversations waiting for one of them, so that a
// flood of logins costs a queue entry each, not a thread. A module's wish to delay a failure is
// handed back with the verdict instead of being slept on one of these threads: the refused
// caller waits it out on its own thread and every other login goes on meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hq/status.h"

namespace hq {

class PamConversations {
 public:
  static constexpr size_t kThreads = 4;
  static constexpr size_t kQueued = 64;

  PamConversations(size_t threads = kThreads, size_t queued = kQueued);
  ~PamConversations();
  PamConversations(const PamConversations&) = delete;
  PamConversations& operator=(const PamConversations&) = delete;

  // Queues `job` for one of the threads (started as they are first needed); false, and the job
  // is dropped, when `queued` jobs wait already or no thread can be had.
  bool post(std::function<void()> job);

  // The pool the password checks of this module run on.
  static PamConversations& shared();

 private:
  void run();

  const size_t threadsMax_;
  const size_t queuedMax_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hq
