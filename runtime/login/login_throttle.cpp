#include "runtime/login/login_throttle.h"

#include <algorithm>

namespace hq {

namespace {

LoginThrottle::Clock::duration delayAfter(uint32_t tries) {
  if (tries == 0) return LoginThrottle::Clock::duration::zero();
  auto delay = std::chrono::duration_cast<LoginThrottle::Clock::duration>(LoginThrottle::kFirstDelay);
  for (uint32_t i = 1; i < tries && delay < LoginThrottle::kLongestDelay; ++i) delay *= 2;
  return std::min<LoginThrottle::Clock::duration>(delay, LoginThrottle::kLongestDelay);
}

}  // namespace

bool LoginThrottle::enter(const std::u16string& peer, uint32_t perPeer) {
  Peer& entry = peers_[peer];
  if (entry.waiting >= perPeer) return false;
  ++entry.waiting;
  return true;
}

void LoginThrottle::leave(const std::u16string& peer) {
  auto it = peers_.find(peer);
  if (it != peers_.end() && it->second.waiting > 0) --it->second.waiting;
}

LoginThrottle::Time LoginThrottle::reserve(const std::u16string& peer, Time now) {
  Peer& entry = peers_[peer];
  Time turn = std::max(now, entry.nextTurn);
  // The reservation counts before its verdict, so that passwords sent at once on many
  // connections are spaced as well as passwords sent one after the other.
  entry.nextTurn = turn + delayAfter(++entry.tries);
  entry.lastSeen = turn;
  return turn;
}

bool LoginThrottle::failed(const std::u16string& peer, Time now) {
  Peer& entry = peers_[peer];
  entry.lastSeen = std::max(entry.lastSeen, now);
  if (entry.periodOpen) {
    ++entry.untold;
    return false;
  }
  entry.periodOpen = true;
  entry.periodStart = now;
  return true;
}

void LoginThrottle::succeeded(const std::u16string& peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  it->second.tries = 0;
  it->second.nextTurn = Time{};
}

std::vector<LoginThrottle::Summary> LoginThrottle::sweep(Time now, bool all) {
  std::vector<Summary> due;
  for (auto it = peers_.begin(); it != peers_.end();) {
    Peer& entry = it->second;
    if (entry.periodOpen && (all || now - entry.periodStart >= kSummaryPeriod)) {
      if (entry.untold > 0) due.push_back({it->first, entry.untold});
      entry.untold = 0;
      entry.periodOpen = false;
    }
    bool quiet = entry.waiting == 0 && !entry.periodOpen && now >= entry.nextTurn &&
                 now - entry.lastSeen >= kForgetAfter;
    it = quiet ? peers_.erase(it) : std::next(it);
  }
  return due;
}

}  // namespace hq
