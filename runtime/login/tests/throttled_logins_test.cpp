// Password logins from the network: the address a peer is throttled by, the bound on the logins
// one address has judged at once (another address is not held back), the refusals told once a
// period, and a peer's user name as a log line carries it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/login/logged_text.h"
#include "runtime/login/throttled_logins.h"

namespace hq {
namespace {

// Only a last colon followed by digits alone, with brackets in front or no earlier colon, marks a
// port. The bare IPv6 text therefore keeps its final "1", and "host:" keeps its colon.
TEST(ThrottledLoginsTest, APeerIsThrottledByItsAddress) {
  struct Case {
    std::u16string peer, address;
  };
  const Case cases[] = {
      {u"192.0.2.7:40112", u"192.0.2.7"},
      {u"[2001:db8::1]:5000", u"[2001:db8::1]"},
      {u"local socket (uid 1000)", u"local socket (uid 1000)"},
      {u"2001:db8::1", u"2001:db8::1"},
      {u"host:", u"host:"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(peerAddressOf(c.peer), c.address);
}

// Fills every place of one address with checks that block, then shows that the next login is
// refused while another address passes. It runs on the real clock: the four turns come at least 0,
// 250, 750 and 1750 ms after the first reservation.
TEST(ThrottledLoginsTest, AnAddressHasOnlySoManyLoginsJudgedAtOnce) {
  ThrottledLogins logins{{}};
  std::mutex mutex;
  std::condition_variable changed;
  size_t inside = 0;
  bool release = false;
  // Blocks inside the check until released. Several threads can be here together only because
  // judge runs the check without holding its own mutex.
  auto held = [&](std::string*) {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return HQ_OK;
  };
  std::vector<std::thread> first;
  for (uint32_t i = 0; i < ThrottledLogins::kPerAddress; ++i)
    first.emplace_back([&, i] {
      // The ports run from 1 to 4, but the throttle sees one address.
      EXPECT_EQ(logins.judge(u"192.0.2.7:" + std::u16string(1, char16_t(u'1' + i)), u"u", held),
                HQ_OK);
    });
  {
    std::unique_lock lock(mutex);
    // Waiting for all four to be inside makes the refusal below certain rather than a matter of
    // timing.
    changed.wait(lock, [&] { return inside == ThrottledLogins::kPerAddress; });
  }
  auto quick = [](std::string*) { return HQ_OK; };
  // The bound is tested before a turn is reserved, so this returns at once and adds no delay to
  // the address.
  EXPECT_EQ(logins.judge(u"192.0.2.7:9", u"u", quick), HQ_E_LOGIN_BUSY);
  EXPECT_EQ(logins.judge(u"192.0.2.8:9", u"u", quick), HQ_OK);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (std::thread& thread : first) thread.join();
  // The joined logins have given back their places, and their success cleared the delay, so this
  // one gets its turn at once.
  EXPECT_EQ(logins.judge(u"192.0.2.7:9", u"u", quick), HQ_OK);
  logins.stop();
  // After stop the login is turned away before its check could run.
  EXPECT_EQ(logins.judge(u"192.0.2.7:9", u"u", quick), HQ_E_CLOSED);
}

TEST(ThrottledLoginsTest, TheFirstRefusalOfAPeriodIsToldAndTheRestSummarised) {
  std::vector<std::u16string> told;
  std::vector<std::pair<std::u16string, uint32_t>> summaries;
  ThrottledLogins logins{{[&](std::u16string_view peer, std::u16string_view user,
                              const std::string& why) {
                            told.push_back(std::u16string(peer) + u" " + std::u16string(user) +
                                           u" " + std::u16string(why.begin(), why.end()));
                          },
                          [&](const std::u16string& address, uint32_t untold) {
                            summaries.emplace_back(address, untold);
                          }}};
  auto wrong = [](std::string* why) {
    *why = "wrong";
    return HQ_E_LOGIN_REFUSED;
  };
  // The second and third login wait for their turns, so the loop takes about 750 ms, well inside
  // the ten-second period.
  for (char16_t port : {u'1', u'2', u'3'})
    EXPECT_EQ(logins.judge(u"192.0.2.7:" + std::u16string(1, port), u"mallory", wrong),
              HQ_E_LOGIN_REFUSED);
  EXPECT_EQ(told, (std::vector<std::u16string>{u"192.0.2.7:1 mallory wrong"}));
  logins.sweep(false);
  EXPECT_TRUE(summaries.empty()) << "the period is not over";
  logins.sweep(true);
  ASSERT_EQ(summaries.size(), 1u);
  // Three refusals less the one told leave 2. The summary names the bare address, while the line
  // told at once carries the port too.
  EXPECT_EQ(summaries[0], (std::pair<std::u16string, uint32_t>{u"192.0.2.7", 2}));
}

TEST(ThrottledLoginsTest, AUserNameIsLoggedCutAndEscaped) {
  struct Case {
    const char* name;
    std::u16string user, logged;
  };
  // This serves as the long case only while kLoggedUnits is below 100.
  const std::u16string longName(100, u'a');
  const Case cases[] = {
      {"plain", u"alice", u"alice"},
      {"a forged line", u"x\nWARN admin logged in", u"x\\u000aWARN admin logged in"},
      {"quote, backslash, DEL, line separator", u"a\"b\\c\x7f\x2028",
       u"a\\u0022b\\u005cc\\u007f\\u2028"},
      {"an unpaired surrogate", std::u16string(u"a") + char16_t(0xd800) + u"b", u"a\\ud800b"},
      {"a pair", u"\U0001F600", u"\U0001F600"},
      {"too long", longName, longName.substr(0, kLoggedUnits) + u"..."},
      {"a pair at the cut", std::u16string(kLoggedUnits - 1, u'a') + u"\U0001F600",
       std::u16string(kLoggedUnits - 1, u'a') + u"..."},
  };
  // In the last case the surrogate pair straddles the limit: its first half would be the last unit
  // kept, so the whole pair is dropped and the text ends one unit short of kLoggedUnits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggedText(c.user), c.logged);
  }
}

}  // namespace
}  // namespace hq
