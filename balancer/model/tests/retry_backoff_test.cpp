// The times at which a peer that keeps failing is tried again, on a clock the test turns.
#include <gtest/gtest.h>

#include <vector>

#include "balancer/model/lb_retry_backoff.h"

namespace hq::testing {
namespace {

// The times, within a window, at which a peer that never answers is tried by a loop that looks
// every millisecond.
std::vector<uint64_t> triesWithin(LbRetryBackoff* backoff, uint64_t from, uint64_t window) {
  std::vector<uint64_t> tries;
  for (uint64_t now = from; now < from + window; ++now) {
    if (!backoff->due(now)) continue;
    tries.push_back(now);
    backoff->failed(now);
  }
  return tries;
}

TEST(RetryBackoffTest, FailuresDoubleTheWaitUpToTheCeiling) {
  LbRetryBackoff backoff;
  const std::vector<uint64_t> expected = {1000, 1100, 1300, 1700, 2500, 4100, 7300, 12300, 17300};
  EXPECT_EQ(triesWithin(&backoff, 1000, 20000), expected);
}

TEST(RetryBackoffTest, AnAnswerMakesTheNextTryDueAndStartsTheDoublingAgain) {
  LbRetryBackoff backoff;
  triesWithin(&backoff, 0, 10000);
  EXPECT_FALSE(backoff.due(10000));
  backoff.answered();
  EXPECT_TRUE(backoff.due(10000));
  backoff.failed(10000);
  EXPECT_FALSE(backoff.due(10099));
  EXPECT_TRUE(backoff.due(10100));
}

}  // namespace
}  // namespace hq::testing
