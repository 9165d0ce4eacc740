// What a login port remembers per peer address about logins: the conversations that wait
// for their password, the turns at which its passwords are judged, and its failures as the log
// tells them. Time is handed in, so that the policy runs on any clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/login/period_tally.h"

namespace hq {

class LoginThrottle {
 public:
  // The tally of its failures runs on the same clock.
  using Clock = PeriodTally::Clock;
  using Time = PeriodTally::Time;

  // After a failed password the next one from the address waits kFirstDelay, each further one
  // twice as long as the one before, up to kLongestDelay: a few tries a second at first, one
  // every few seconds soon. An address quiet for kForgetAfter starts afresh.
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kLongestDelay{8000};
  static constexpr std::chrono::seconds kForgetAfter{60};
  // Failures after the first one an address is named for are told in one line per period.
  static constexpr std::chrono::seconds kSummaryPeriod{10};

  using Summary = PeriodTally::Summary;

  // Counts a conversation from the peer that waits for its password; false (nothing counted)
  // when perPeer of them wait already.
  bool enter(const std::u16string& peer, uint32_t perPeer);
  void leave(const std::u16string& peer);

  // Reserves the peer's next turn at a password: now, or later when passwords from it were
  // judged or reserved since its last success. Every reservation counts as a try.
  Time reserve(const std::u16string& peer, Time now);
  // A wrong password was judged; true when the log names it on its own line (the first of a
  // period), false when it is left to the period's summary.
  bool failed(const std::u16string& peer, Time now);
  // A right password: the address's next login is not delayed.
  void succeeded(const std::u16string& peer);

  // The failures not yet told whose period is over (every one when all is set), and forgets the
  // addresses that are quiet.
  std::vector<Summary> sweep(Time now, bool all);
  bool empty() const { return peers_.empty(); }

 private:
  struct Peer {
    uint32_t waiting = 0;      // conversations waiting for their password
    uint32_t tries = 0;        // turns reserved since the last success
    Time nextTurn{};           // the earliest turn the next reservation may get
    Time lastSeen{};
  };

  std::unordered_map<std::u16string, Peer> peers_;
  PeriodTally failures_{kSummaryPeriod};  // the failures, told once a period
};

}  // namespace hq
