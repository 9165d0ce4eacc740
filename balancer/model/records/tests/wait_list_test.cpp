// The wait list of a cluster: who is woken by a free, a wake of the whole list and a deadline,
// that a free between a look at the capacity and the park is never lost, and that each park ends
// in exactly one wake or one cancel, also with many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "balancer/model/records/lb_wait_list.h"

namespace hq::testing {
namespace {

// Counts its wakes by reason; a thread may wait for the next one.
class CountingWaiter final : public LbWaiter {
 public:
  void wake(LbWakeReason reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(reason == LbWakeReason::EXPIRED ? expired_ : freed_);
    woken_.notify_all();
  }
  int freed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return freed_;
  }
  int expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }
  int wakes() { return freed() + expired(); }
  // Waits until more than `seen` wakes came; false when none came in 30 s (a lost wake).
  bool awaitWakesAbove(int seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return woken_.wait_for(lock, std::chrono::seconds(30), [&] { return freed_ + expired_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int freed_ = 0;
  int expired_ = 0;
};

// Three waiters parked out of their deadlines' order: 300, 100, 200.
struct ThreeParked : ::testing::Test {
  void SetUp() override {
    const std::pair<CountingWaiter*, uint64_t> parks[] = {{&late, 300}, {&early, 100}, {&middle, 200}};
    for (auto [waiter, deadline] : parks) ASSERT_TRUE(list.park(waiter, deadline, list.ticket()));
  }
  LbWaitList list;
  CountingWaiter early, middle, late;
};

TEST_F(ThreeParked, FreesWakeTheLongestWaitingOnePerSlot) {
  EXPECT_EQ(list.nearestDeadline(), 100u);

  list.freed(1);
  EXPECT_EQ((std::vector<int>{early.freed(), middle.freed(), late.freed()}), (std::vector<int>{1, 0, 0}));
  list.freed(2);
  EXPECT_EQ((std::vector<int>{early.freed(), middle.freed(), late.freed()}), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.nearestDeadline(), 0u);
  list.freed(1);  // nobody waits: nobody is woken, and nobody twice
  EXPECT_EQ(early.wakes() + middle.wakes() + late.wakes(), 3);
}

TEST_F(ThreeParked, DeadlinesExpireOnlyTheWaitersDueAndWakeAllWakesTheRest) {
  list.expire(200);
  EXPECT_EQ(early.expired(), 1);
  EXPECT_EQ(middle.expired(), 1);
  EXPECT_EQ(late.wakes(), 0);
  EXPECT_EQ(list.nearestDeadline(), 300u);

  list.wakeAll();
  EXPECT_EQ(late.freed(), 1);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(early.wakes() + middle.wakes(), 2);
}

TEST(WaitListTest, AParkAfterAFreeItDidNotSeeIsRefusedAndCancelEndsAPark) {
  struct Case {
    const char* name;
    void (*between)(LbWaitList&);  // what happens between the look at the capacity and the park
    bool parks;
  };
  const Case cases[] = {
      {"nothing", [](LbWaitList&) {}, true},
      {"a free", [](LbWaitList& list) { list.freed(1); }, false},
      {"a wake of all", [](LbWaitList& list) { list.wakeAll(); }, false},
      {"an expiry", [](LbWaitList& list) { list.expire(1000); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LbWaitList list;
    CountingWaiter waiter;
    const uint64_t ticket = list.ticket();
    c.between(list);
    EXPECT_EQ(list.park(&waiter, 5000, ticket), c.parks);
    EXPECT_EQ(list.cancel(&waiter), c.parks);
    EXPECT_FALSE(list.cancel(&waiter));
    list.freed(1);
    EXPECT_EQ(waiter.wakes(), 0);
  }
}

// Clients that take a slot of a small capacity, let it go at once and come again, as a burst
// does: a client that finds no slot parks and looks again when woken. A lost wake leaves a client
// parked with slots free, and its thread fails the wait for its wake.
TEST(WaitListTest, ManyClientsOfASmallCapacityLoseNoWake) {
  constexpr int kClients = 8;
  constexpr int kRounds = 300;
  LbWaitList list;
  std::mutex clusterLock;  // the cluster lock, under which the capacity is looked at
  int slots = 2;
  std::atomic<bool> lost{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      CountingWaiter waiter;
      for (int round = 0; round < kRounds && !lost; ++round) {
        for (;;) {
          uint64_t ticket;
          {
            std::lock_guard<std::mutex> lock(clusterLock);
            if (slots > 0) {
              --slots;
              break;
            }
            ticket = list.ticket();
          }
          const int seen = waiter.wakes();
          if (list.park(&waiter, UINT64_MAX, ticket) && !waiter.awaitWakesAbove(seen)) {
            lost = true;
            return;
          }
        }
        {
          std::lock_guard<std::mutex> lock(clusterLock);
          ++slots;
        }
        list.freed(1);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_FALSE(lost.load());
  EXPECT_EQ(slots, 2);
  EXPECT_EQ(list.size(), 0u);
}

// Frees, expiries and cancels race for the same parked waiters: each park ends exactly once.
TEST(WaitListTest, EachParkEndsInOneWakeOrOneCancelWhateverRaces) {
  constexpr int kWaiters = 200;
  LbWaitList list;
  std::vector<CountingWaiter> waiters(kWaiters);
  for (int i = 0; i < kWaiters; ++i) ASSERT_TRUE(list.park(&waiters[i], uint64_t(i + 1), list.ticket()));
  std::atomic<int> cancelled{0};
  std::vector<bool> wasCancelled(kWaiters, false);
  std::thread freer([&] {
    for (int i = 0; i < kWaiters; ++i) list.freed(1);
  });
  std::thread expirer([&] {
    for (int i = 0; i <= kWaiters; i += 7) list.expire(uint64_t(i));
  });
  std::thread canceller([&] {
    for (int i = kWaiters - 1; i >= 0; --i)
      if (list.cancel(&waiters[i])) {
        wasCancelled[i] = true;
        ++cancelled;
      }
  });
  freer.join();
  expirer.join();
  canceller.join();
  int wakes = 0;
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_EQ(waiters[i].wakes() + (wasCancelled[i] ? 1 : 0), 1) << "waiter " << i;
    wakes += waiters[i].wakes();
  }
  EXPECT_EQ(wakes + cancelled.load(), kWaiters);
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace hq::testing
