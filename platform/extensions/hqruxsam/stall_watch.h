// The connections that wait on their peer: output waits in their queue, or they linger after their
// end until the peer closes. A timer in the reactor's set looks at them a few times per send
// time-out, and only while there are any, so that a peer that takes nothing cannot hold a
// connection (and its queue) for ever.
#pragma once

#include <chrono>
#include <mutex>
#include <unordered_set>

#include "platform/extensions/hqruxsam/reactor.h"
#include "platform/extensions/hqruxsam/retry_timer.h"

namespace hq {

class ConnectionImpl;

class StallWatch final : public Reactor::Watch {
 public:
  using Clock = std::chrono::steady_clock;

  StallWatch() = default;
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // False when the timer cannot be made.
  bool start(Reactor& reactor, std::chrono::milliseconds sendTimeout);
  std::chrono::milliseconds sendTimeout() const { return sendTimeout_; }

  // Called with the connection's own lock held; a connection leaves before it is freed.
  void add(ConnectionImpl* connection);
  void remove(ConnectionImpl* connection);

  // The timer fired, on the reactor's thread: asks every connection watched whether its peer is
  // overdue.
  void onEvents(uint32_t events) override;

 private:
  void armLocked();

  Reactor* reactor_ = nullptr;
  RetryTimer timer_;
  std::chrono::milliseconds sendTimeout_{0};
  int period_ = 0;  // milliseconds between looks
  std::mutex mutex_;
  bool armed_ = false;
  std::unordered_set<ConnectionImpl*> watched_;
};

}  // namespace hq
