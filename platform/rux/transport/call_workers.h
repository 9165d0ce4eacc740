// The threads that run a connection's incoming calls. A thread is started whenever a call comes
// and none is idle, up to a bound: a call that calls back across the connection holds its thread
// while it waits, and the call back needs another (A calls B, B calls A before answering).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hq::transport {

class CallWorkers {
 public:
  CallWorkers(size_t maxThreads, size_t maxWaiting)
      : maxThreads_(maxThreads), maxWaiting_(maxWaiting) {}
  ~CallWorkers() { stop(); }

  // Queues a job; with every thread busy it waits for one. False, and the job is dropped, when
  // maxWaiting jobs wait already (or the workers are stopped): a peer cannot queue without end.
  bool post(std::function<void()> job);
  // Drops queued jobs, lets running ones finish and joins the threads. Not from a job.
  void stop();
  // Waits until no job runs or waits (true), at most `limit` (false). Not from a job.
  bool waitIdle(std::chrono::milliseconds limit);

 private:
  void run();

  const size_t maxThreads_;
  const size_t maxWaiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idleChanged_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hq::transport
