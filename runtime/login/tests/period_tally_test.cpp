// The once-a-period telling on its own: each address has its own period, and a sweep tells each
// period's untold events once.
#include <gtest/gtest.h>

#include "runtime/login/period_tally.h"

namespace hq {
namespace {

using namespace std::chrono_literals;

PeriodTally::Time at(std::chrono::milliseconds offset) { return PeriodTally::Time{} + offset; }

TEST(PeriodTallyTest, EachAddressHasItsOwnPeriod) {
  PeriodTally tally(10s);
  EXPECT_TRUE(tally.count(u"10.0.0.1", at(0ms)));
  EXPECT_FALSE(tally.count(u"10.0.0.1", at(1s)));
  EXPECT_TRUE(tally.count(u"10.0.0.2", at(5s)));
  EXPECT_FALSE(tally.count(u"10.0.0.2", at(6s)));
  EXPECT_FALSE(tally.count(u"10.0.0.2", at(7s)));
  auto due = tally.sweep(at(10s), false);  // the first address's period is over, not the second's
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].peer, u"10.0.0.1");
  EXPECT_EQ(due[0].untold, 1u);
  EXPECT_FALSE(tally.open(u"10.0.0.1"));
  EXPECT_TRUE(tally.open(u"10.0.0.2"));
  due = tally.sweep(at(10s), true);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].untold, 2u);
  EXPECT_TRUE(tally.empty());
  EXPECT_TRUE(tally.sweep(at(30s), true).empty());  // told once
}

}  // namespace
}  // namespace hq
