// The threads of a connection: one reads the peer's frames, the others run its calls. A thread is
// started whenever work comes and none is idle, up to a bound of calls running at once: a call
// that calls back across the connection holds its thread while it waits, and the call back needs
// another (A calls B, B calls A before answering). The reading is never queued behind calls, as a
// waiting call's answer comes through it.
//
// The reading passes from thread to thread: the thread that read a call with nothing after it
// runs the call itself (`runHere`), so that a call waits for no wake-up between reading and
// running, and reads on after it. The reading stays on offer meanwhile: when the call is still
// running at the watch's next tick (reading_watch.h), or waits for an answer of a connection
// (`waitingForAnswer`), an idle thread takes it over, so a call that waits never holds up the
// frames behind it for long, nor the answer it waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hq::transport {

class CallWorkers {
 public:
  using Job = std::function<void()>;

  CallWorkers(size_t maxCalls, size_t maxWaiting) : maxCalls_(maxCalls), maxWaiting_(maxWaiting) {}
  ~CallWorkers() { stop(); }

  // Queues a call; with maxCalls running it waits for one to end. False, and the call is dropped,
  // when maxWaiting calls wait already (or the workers are stopped): a peer cannot queue without
  // end.
  bool post(Job call);
  // Hands the reading to a thread of its own, ahead of every waiting call. One reading at a time.
  void read(Job reading);
  // From the reading, for a call it read with no byte after it: when a call may start at once
  // (fewer than maxCalls run and none waits), runs `call` on this thread with the reading on offer
  // (true, once it returned; *readOn: the reading is still this thread's), else does nothing
  // (false).
  bool runHere(Job& call, Job reading, bool* readOn);
  // From the reading: puts it on offer with no call running, for a caller that reads its own
  // answer (takeOffer) or, a tick later, an idle thread.
  void offer(Job reading);
  // True when the reading was on offer and is this thread's now, until it offers it again or
  // hands it on with read().
  bool takeOffer();
  // From a call about to wait for a connection's answer: a reading its thread holds on offer goes
  // to another thread at once, as the answer may come through it.
  static void waitingForAnswer();
  // For the watch: hands a reading offered before tick `now - 1` to an idle thread. True while
  // one is on offer.
  bool handOverIfStale(uint64_t now);
  // Drops waiting calls and the reading, lets running ones finish and joins the threads. Not from
  // a job.
  void stop();
  // Waits until no call runs or waits (true), at most `limit` (false). Not from a call.
  bool waitIdle(std::chrono::milliseconds limit);

 private:
  void run();
  // A thread more when the work that may start now outnumbers the idle threads, under mutex_.
  void addThreadIfShort();
  void callEnded();
  void handOver();
  // The reading on offer is taken back by whoever holds it next; false when it was not on offer.
  // Under mutex_.
  bool withdrawOffer();

  const size_t maxCalls_;
  const size_t maxWaiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idleChanged_;
  std::deque<Job> calls_;  // waiting
  Job reading_;            // waiting for a thread, or on offer
  bool offered_ = false;   // reading_ on offer: taken back, taken by a caller or handed on
  uint64_t offerTick_ = 0;
  bool watched_ = false;   // by the watch, from the first offer on (the reading's own)
  std::vector<std::thread> threads_;
  size_t running_ = 0;  // calls
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace hq::transport
