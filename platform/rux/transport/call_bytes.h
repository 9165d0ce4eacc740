// The bytes of the peer's calls in flight, from the frame read to the reply sent: bounded per
// connection and for the whole process, so that pipelined large calls cannot take the process's
// memory (a call beyond either bound is refused with HQ_E_RUX_MEMORY_BOUND, never waited for).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "hq/status.h"

namespace hq::transport {

class CallBytes {
 public:
  // The bytes of one call, given back when the last copy of the hold goes.
  using Hold = std::shared_ptr<void>;

  CallBytes(size_t connectionBound, size_t processBound)
      : connectionBound_(connectionBound), processBound_(processBound) {}

  // HQ_OK with *hold holding `bytes` of this connection and of the process, or
  // HQ_E_RUX_MEMORY_BOUND (nothing held) when either bound would be passed.
  Status take(size_t bytes, Hold* hold);

  size_t inFlight() const { return inFlight_.load(); }
  // The bytes held by the calls of every connection of the process.
  static size_t processInFlight();

 private:
  void give(size_t bytes);

  const size_t connectionBound_;
  const size_t processBound_;
  std::atomic<size_t> inFlight_{0};
};

}  // namespace hq::transport
