// The threads that run a connection's incoming calls. A thread is started whenever a call comes
// and none is idle, up to a bound: a call that calls back across the connection holds its thread
// while it waits, and the call back needs another (A calls B, B calls A before answering).
#pragma once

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
  explicit CallWorkers(size_t maxThreads) : maxThreads_(maxThreads) {}
  ~CallWorkers() { stop(); }

  // Queues a job; with every thread busy it waits for one (calls beyond the bound wait, and
  // their callers' time-outs end what cannot be served).
  void post(std::function<void()> job);
  // Drops queued jobs, lets running ones finish and joins the threads. Not from a job.
  void stop();

 private:
  void run();

  const size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hq::transport
