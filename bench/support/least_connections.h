// The anchor of the placement benches: HAProxy's leastconn over a fixed number of members. The
// fewest active connections wins, and among equals the scan starts after the last one chosen, so
// ties are taken in turn. A pick opens a connection on the member; one in three picks also lets a
// connection of another member end.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/support/timed_rounds.h"

namespace hq::bench {

class LeastConnections {
 public:
  explicit LeastConnections(int members) : active_(size_t(members), 0) {}

  int pick() {
    const int members = int(active_.size());
    int best = -1;
    for (int i = 0; i < members; ++i) {
      int at = (next_ + i) % members;
      if (best < 0 || active_[size_t(at)] < active_[size_t(best)]) best = at;
    }
    ++active_[size_t(best)];
    next_ = (best + 1) % members;
    if (++picks_ % 3 == 0) {
      int done = (best + members / 2) % members;
      if (active_[size_t(done)] > 0) --active_[size_t(done)];
    }
    return best;
  }

 private:
  std::vector<int> active_;
  int next_ = 0;
  uint64_t picks_ = 0;
};

// The anchor's samples: a pick takes well under a microsecond, so each sample times a batch of
// 100 picks and is divided by its size.
inline std::vector<double> leastConnectionsSamples(int rounds, int members) {
  constexpr int kBatch = 100;
  LeastConnections leastconn(members);
  volatile int chosen = 0;
  std::vector<double> samples = timed(rounds, [&] {
    for (int i = 0; i < kBatch; ++i) chosen = leastconn.pick();
    return true;
  });
  for (double& sample : samples) sample /= kBatch;
  return samples;
}

}  // namespace hq::bench
