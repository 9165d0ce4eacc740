#include "platform/extensions/hqruxsam/stall_watch.h"

#include <algorithm>
#include <vector>

#include "platform/extensions/hqruxsam/connection.h"

namespace hq {

namespace {

// A few looks per time-out keep an overdue connection's end close to the time-out; more than
// one per second would only cost wake-ups.
constexpr int kLooksPerTimeout = 4;
constexpr int kShortestPeriodMs = 50;
constexpr int kLongestPeriodMs = 1000;

}  // namespace

bool StallWatch::start(Reactor& reactor, std::chrono::milliseconds sendTimeout) {
  reactor_ = &reactor;
  sendTimeout_ = sendTimeout;
  period_ = std::clamp(int(sendTimeout.count() / kLooksPerTimeout), kShortestPeriodMs,
                       kLongestPeriodMs);
  return timer_.open();
}

void StallWatch::add(ConnectionImpl* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  watched_.insert(connection);
  armLocked();
}

void StallWatch::remove(ConnectionImpl* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  watched_.erase(connection);
}

void StallWatch::armLocked() {
  if (armed_ || watched_.empty() || !reactor_) return;
  armed_ = timer_.arm(*reactor_, period_, this) == HQ_OK;
}

void StallWatch::onEvents(uint32_t) {
  timer_.drain();
  std::vector<ConnectionImpl*> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    due.reserve(watched_.size());
    // A connection being freed leaves the set under this lock: one that cannot be held any more
    // is skipped.
    for (ConnectionImpl* connection : watched_)
      if (connection->tryRetain()) due.push_back(connection);
  }
  const Clock::time_point now = Clock::now();
  for (ConnectionImpl* connection : due) {
    connection->checkPeer(now, sendTimeout_);
    connection->dropLife();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  armLocked();
}

}  // namespace hq
