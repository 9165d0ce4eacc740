// A one-shot timer in the reactor's set. A listener that runs out of descriptors waits on it
// instead of on its socket, so the accept is tried again after a pause rather than at once and
// for ever. The timer reports to its owner's watch: the owner tries its accept on either event.
// arm and remove run under the owner's lock; drain reads only the descriptor made by open, so a
// reactor turn may call it without that lock.
#pragma once

#include <cstdint>

#include "hq/status.h"
#include "platform/extensions/hqruxsam/reactor.h"

namespace hq {

class RetryTimer {
 public:
  RetryTimer() = default;
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;
  ~RetryTimer();

  // Made while descriptors are still at hand, before it is needed; false (errno set) when the
  // timer descriptor cannot be made.
  bool open();
  // Fires once after milliseconds, reported to watch; joins the reactor's set on its first use.
  Status arm(Reactor& reactor, int milliseconds, Reactor::Watch* watch);
  // Takes a firing that came, so that it is not reported again.
  void drain();
  // Leaves the set; the owner retires its watch, as for any socket.
  void remove(Reactor& reactor);

 private:
  int fd_ = -1;
  bool watched_ = false;
};

}  // namespace hq
