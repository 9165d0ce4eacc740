// The peer calls the process has taken on at once (running, or waiting for a thread of their
// connection), bounded for the whole process and for each caller over all of its connections:
// every running call holds a thread, so these bounds are what bounds the threads that run calls.
// A call beyond either is refused (HQ_E_RUX_BUSY), never queued, so no caller decides how many
// threads the process starts, and a caller that fills its share leaves the rest to the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace hq::transport {

class CallSlots {
 public:
  // One caller's count, shared by its connections.
  struct Share {
    std::atomic<size_t> taken{0};
  };

  // The slots of `caller` (a user name; empty: a caller of its own, this connection) within
  // `processBound` for the process and `callerBound` for the caller.
  CallSlots(const std::string& caller, size_t processBound, size_t callerBound);

  bool take();
  void give();

  // The slots every connection of the process holds.
  static size_t processTaken();

 private:
  std::shared_ptr<Share> share_;
  const size_t processBound_;
  const size_t callerBound_;
};

}  // namespace hq::transport
