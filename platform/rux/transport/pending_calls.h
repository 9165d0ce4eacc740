// The requests a connection sent and waits for, by request id: each caller sleeps until its
// answer comes, its time-out passes or the connection ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "hq/status.h"
#include "platform/rux/wire/frame.h"

namespace hq::transport {

class PendingCalls {
 public:
  // A new request id (never 0), or HQ_E_CLOSED once the connection ended.
  Status open(uint32_t* requestId);
  // The answer of an open request. HQ_E_TIMEOUT when it did not come in time (the id is closed,
  // a late answer is dropped), HQ_E_CLOSED when the connection ended first.
  Status wait(uint32_t requestId, std::chrono::milliseconds timeout, wire::Frame* answer);
  // Forgets a request whose frame could not be sent.
  void cancel(uint32_t requestId);
  // Hands an answer to its waiter; false when nobody waits for that id.
  bool complete(uint32_t requestId, wire::Frame answer);
  // Wakes every waiter with `status`; later opens fail with it.
  void failAll(Status status);

 private:
  struct Waiter {
    bool done = false;
    Status status = HQ_OK;
    wire::Frame answer;
  };

  std::mutex mutex_;
  std::condition_variable answered_;
  std::unordered_map<uint32_t, Waiter> waiting_;
  uint32_t lastId_ = 0;
  Status ended_ = HQ_OK;
};

}  // namespace hq::transport
