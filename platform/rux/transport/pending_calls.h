// The requests a connection sent and waits for, by request id: each caller sleeps until its
// answer comes, its time-out passes or the connection ends; or, for a request asked without
// waiting, its `then` runs once with the answer or the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "hq/status.h"
#include "platform/rux/wire/frame.h"

namespace hq::transport {

class PendingCalls {
 public:
  using Then = std::function<void(Status status, wire::Frame answer)>;

  // A new request id (never 0), or HQ_E_CLOSED once the connection ended.
  Status open(uint32_t* requestId);
  // The same for a request nobody waits for: `then` runs once, on the thread that completes it
  // or fails them all, never under this lock.
  Status openAsync(uint32_t* requestId, Then then);
  // The answer of an open request. HQ_E_TIMEOUT when it did not come in time (the id is closed,
  // a late answer is dropped), HQ_E_CLOSED when the connection ended first.
  Status wait(uint32_t requestId, std::chrono::milliseconds timeout, wire::Frame* answer);
  // Forgets a request whose frame could not be sent: false when it had been answered or failed
  // already (a `then` has run or runs).
  bool cancel(uint32_t requestId);
  // Hands an answer to its waiter; false when nobody waits for that id.
  bool complete(uint32_t requestId, wire::Frame answer);
  // Wakes every waiter with `status`; later opens fail with it.
  void failAll(Status status);
  // Requests not answered yet (nor failed, cancelled or timed out).
  size_t unanswered();
  // Whether request `requestId` was answered (or failed), for a caller that reads its own answer.
  bool answered(uint32_t requestId);
  // Whether the answer of `requestId` goes to a `then` (one nobody waits for).
  bool answersThen(uint32_t requestId);

 private:
  struct Waiter {
    bool done = false;
    Status status = HQ_OK;
    wire::Frame answer;
    Then then;  // asked without waiting
  };

  Status add(uint32_t* requestId, Then then);

  std::mutex mutex_;
  std::condition_variable answered_;
  std::unordered_map<uint32_t, Waiter> waiting_;
  uint32_t lastId_ = 0;
  size_t unanswered_ = 0;
  Status ended_ = HQ_OK;
};

}  // namespace hq::transport
