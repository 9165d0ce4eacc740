// Events of one kind per peer address, told so that a flood cannot flood the log: the first of an
// address in a period on a line of its own, the rest of that period counted and told in one
// summary once the period is over. Time is handed in, so that the policy runs on any clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace hq {

class PeriodTally {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  struct Summary {
    std::u16string peer;
    uint32_t untold;  // events of the period not told one by one
  };

  explicit PeriodTally(Clock::duration period) : period_(period) {}

  // One more event of the peer; true when it is told on its own line (the first of a period),
  // false when it is left to the period's summary.
  bool count(const std::u16string& peer, Time now);
  // The summaries of the periods that are over (every period when all is set), each once; the
  // addresses whose period ended are forgotten.
  std::vector<Summary> sweep(Time now, bool all);
  // Whether a period of the peer is open.
  bool open(const std::u16string& peer) const { return periods_.count(peer) != 0; }
  bool empty() const { return periods_.empty(); }

 private:
  struct Period {
    Time start;
    uint32_t untold = 0;
  };

  const Clock::duration period_;
  std::unordered_map<std::u16string, Period> periods_;
};

}  // namespace hq
