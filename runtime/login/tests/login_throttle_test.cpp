// The per-address login policy on a clock of the test's own: turns at growing intervals (for tries
// one after another and at once), a success that lifts the delay, the bound on conversations
// waiting from one address, one full log line and one summary per period, and forgetting.
#include <gtest/gtest.h>

#include <chrono>

#include "runtime/login/login_throttle.h"

namespace hq::testing {
namespace {

using namespace std::chrono_literals;
using Time = LoginThrottle::Time;

constexpr char16_t kPeer[] = u"192.0.2.7";
constexpr char16_t kOther[] = u"192.0.2.8";

Time at(std::chrono::milliseconds offset) { return Time(1h + offset); }

TEST(LoginThrottleTest, TurnsComeAtGrowingIntervals) {
  struct Case {
    const char* name;
    bool atOnce;  // every try reserved at 0; else each one when the previous turn came
    std::vector<int> turns;  // milliseconds
  };
  const Case cases[] = {
      {"one after another", false, {0, 250, 750, 1750, 3750, 7750, 15750, 23750, 31750}},
      {"all at once", true, {0, 250, 750, 1750, 3750, 7750, 15750, 23750, 31750}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginThrottle throttle;
    Time now = at(0ms);
    for (int expected : c.turns) {
      Time turn = throttle.reserve(kPeer, now);
      EXPECT_EQ(turn, at(std::chrono::milliseconds(expected)));
      if (!c.atOnce) now = turn;
    }
    // Another address is not delayed by this one's tries.
    EXPECT_EQ(throttle.reserve(kOther, now), now);
  }
}

TEST(LoginThrottleTest, RightPasswordLiftsTheDelay) {
  LoginThrottle throttle;
  for (int i = 0; i < 4; ++i) throttle.reserve(kPeer, at(0ms));
  throttle.succeeded(kPeer);
  EXPECT_EQ(throttle.reserve(kPeer, at(10ms)), at(10ms));
  EXPECT_EQ(throttle.reserve(kPeer, at(10ms)), at(260ms));
}

TEST(LoginThrottleTest, WaitingConversationsAreBoundedPerAddress) {
  LoginThrottle throttle;
  EXPECT_TRUE(throttle.enter(kPeer, 2));
  EXPECT_TRUE(throttle.enter(kPeer, 2));
  EXPECT_FALSE(throttle.enter(kPeer, 2));
  EXPECT_TRUE(throttle.enter(kOther, 2));
  throttle.leave(kPeer);
  EXPECT_TRUE(throttle.enter(kPeer, 2));
}

TEST(LoginThrottleTest, FailuresMakeOneLineAndOneSummaryPerPeriod) {
  LoginThrottle throttle;
  EXPECT_TRUE(throttle.failed(kPeer, at(0ms)));
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(throttle.failed(kPeer, at(std::chrono::milliseconds(i * 1000))));
  EXPECT_TRUE(throttle.sweep(at(9s), false).empty());
  auto due = throttle.sweep(at(10s), false);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].peer, kPeer);
  EXPECT_EQ(due[0].untold, 5u);
  // A new period begins with a full line again; a period with no other failure has no summary.
  EXPECT_TRUE(throttle.failed(kPeer, at(11s)));
  EXPECT_TRUE(throttle.sweep(at(21s), false).empty());
  // At the end every failure not yet told is told, whatever the period.
  EXPECT_TRUE(throttle.failed(kPeer, at(22s)));
  EXPECT_FALSE(throttle.failed(kPeer, at(23s)));
  due = throttle.sweep(at(23s), true);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].untold, 1u);
}

TEST(LoginThrottleTest, QuietAddressesAreForgotten) {
  LoginThrottle throttle;
  for (int i = 0; i < 6; ++i) throttle.reserve(kPeer, at(0ms));
  throttle.failed(kPeer, at(0ms));
  EXPECT_TRUE(throttle.enter(kOther, 1));
  throttle.sweep(at(60s), false);
  EXPECT_FALSE(throttle.empty());  // its last turn was less than a minute ago
  throttle.sweep(at(200s), false);
  EXPECT_FALSE(throttle.empty());  // kOther still waits for its password
  throttle.leave(kOther);
  throttle.sweep(at(200s), false);
  EXPECT_TRUE(throttle.empty());
  EXPECT_EQ(throttle.reserve(kPeer, at(200s)), at(200s));
}

}  // namespace
}  // namespace hq::testing
