/*
 * Keeps one entry per peer address, which bounds its waiting conversations and spaces its password
 * turns, while failures go to a tally of their own. A successful enter is paired with one leave;
 * reserve moves the next turn further out and succeeded clears that delay. sweep drops the entries
 * that no longer hold back anyone.
 */
#include "runtime/login/login_throttle.h"

#include <algorithm>

namespace hq {

namespace {

// Doubles from 250 ms: 2 tries give 500 ms, 6 give 8000. The loop ends at the cap, so a huge count
// cannot overflow the delay.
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
  // The count is unsigned, so a leave without a matching enter must not take it below zero.
  if (it != peers_.end() && it->second.waiting > 0) --it->second.waiting;
}

LoginThrottle::Time LoginThrottle::reserve(const std::u16string& peer, Time now) {
  Peer& entry = peers_[peer];
  Time turn = std::max(now, entry.nextTurn);
  // The reservation counts before its verdict, so that passwords sent at once on many
  // connections are spaced as well as passwords sent one after the other.
  entry.nextTurn = turn + delayAfter(++entry.tries);
  // The turn may lie in the future, so quiet time runs from the turn, not from the request.
  entry.lastSeen = turn;
  return turn;
}

bool LoginThrottle::failed(const std::u16string& peer, Time now) {
  Peer& entry = peers_[peer];
  entry.lastSeen = std::max(entry.lastSeen, now);
  return failures_.count(peer, now);
}

void LoginThrottle::succeeded(const std::u16string& peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  it->second.tries = 0;
  it->second.nextTurn = Time{};
}

std::vector<LoginThrottle::Summary> LoginThrottle::sweep(Time now, bool all) {
  std::vector<Summary> due = failures_.sweep(now, all);
  for (auto it = peers_.begin(); it != peers_.end();) {
    const Peer& entry = it->second;
    // The tally was swept first, so a period that ended in this call no longer keeps its address.
    bool quiet = entry.waiting == 0 && !failures_.open(it->first) && now >= entry.nextTurn &&
                 now - entry.lastSeen >= kForgetAfter;
    it = quiet ? peers_.erase(it) : std::next(it);
  }
  return due;
}

}  // namespace hq
