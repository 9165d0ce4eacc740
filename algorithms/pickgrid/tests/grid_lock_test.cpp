// The grid is asked with the cluster lock let go: a choice made under the lock held as a placement
// holds it (exclusively, as its task) reaches the grid with the lock free for any other thread and
// the cluster counted as held, and has the lock back afterwards; a candidate that stopped fitting
// while the grid answered is passed over; the host sessions are kept from one placement to the
// next and closed with the cluster.
#include <condition_variable>
#include <future>
#include <mutex>

#include "algorithms/pickgrid/tests/grid_fixture.h"
#include "balancer/processor/peers/lb_join_lock.h"

namespace hq::testing {
namespace {

// Whether a thread of its own can take the cluster's lock now, without waiting.
bool lockFree(LbCluster* cluster) {
  return std::async(std::launch::async, [cluster] {
           if (cluster->lock->hqLockAcquire(1, 0) != HQ_OK) return false;
           cluster->lock->hqLockRelease();
           return true;
         }).get();
}

// The three ways of choosing that ask the grid, each with the change that makes the first host
// of the grid's answer ("hostB,hostA") unfit while the grid answers.
struct Way {
  const char* name;
  GridSetup setup;
  int32_t maxServers;
  void (*unfit)(GridConnInst* instance);
};
const Way kWays[] = {
    {"host choice of a pooled cluster", {.gridLaunch = false, .pooled = true}, 1,
     [](GridConnInst* b) { b->pendingClients = 1; }},
    {"job slots", {.firstGridNode = 0}, -1, [](GridConnInst* b) { b->state = LB_INST_FAILED; }},
    {"pooled, hosts with a free process", {.pooled = true, .firstGridNode = 0}, -1,
     [](GridConnInst* b) { b->avail = 0; }},
};

class GridLockTest : public GridTest {
 protected:
  GridCluster* clusterFor(const Way& way) {
    GridCluster* c = cluster({u"hostA", u"hostB"}, way.setup, way.maxServers);
    for (const char16_t* host : {u"hostA", u"hostB"}) instance(c, host)->avail = 1;
    return c;
  }
  // The choice as a placement makes it: under the cluster lock, held exclusively.
  std::u16string chooseHolding(LbCluster* c) {
    LbClusterLockHold hold(c, true);
    const std::u16string host = choose(c);
    EXPECT_TRUE(LbClusterLockHold::ownedHere(c));
    EXPECT_FALSE(lockFree(c));
    return host;
  }
};

TEST_F(GridLockTest, TheGridIsAskedWithTheClusterLockLetGo) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    GridCluster* c = clusterFor(way);
    int calls = 0;
    grid.duringHostCall = [&](GridDouble::Op) {
      ++calls;
      EXPECT_TRUE(lockFree(c));
      EXPECT_EQ(c->lockOwner.load(), nullptr);
      EXPECT_EQ(c->holds.get(), 1);
    };
    grid.scriptHosts({{u"hostB,hostA"}});
    EXPECT_EQ(chooseHolding(c), u"hostB");
    EXPECT_EQ(calls, 2);  // the session's open and its query
    EXPECT_EQ(c->holds.get(), 0);
    grid.duringHostCall = nullptr;
    tearDown(c);
  }
}

TEST_F(GridLockTest, ACandidateThatStoppedFittingWhileTheGridAnsweredIsPassedOver) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    GridCluster* c = clusterFor(way);
    grid.duringHostCall = [&](GridDouble::Op op) {
      if (op == GridDouble::kHostsQuery) way.unfit(instance(c, u"hostB"));
    };
    grid.scriptHosts({{u"hostB,hostA"}});
    EXPECT_EQ(chooseHolding(c), u"hostA");
    grid.duringHostCall = nullptr;
    tearDown(c);
  }
}

// A second placement of the cluster reaches the grid while the first is still waiting for its
// answer: neither holds the cluster lock meanwhile.
TEST_F(GridLockTest, PlacementsOfOneClusterAskTheGridAtOnce) {
  GridCluster* c = cluster({u"hostA", u"hostB"}, {.firstGridNode = 0});
  grid.hostsAnswer = u"hostA,hostB";
  std::mutex mutex;
  std::condition_variable arrived;
  int asking = 0;
  grid.duringHostCall = [&](GridDouble::Op op) {
    if (op != GridDouble::kHostsQuery) return;
    std::unique_lock lock(mutex);
    ++asking;
    arrived.notify_all();
    // Bounded, so that a fault ends the test instead of hanging it.
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return asking == 2; });
  };
  auto place = [&](LbListNode* list) {
    LbClusterLockHold hold(c, true);
    LbConnInst* chosen = nullptr;
    return algorithmOf(c)->chooseConnInst(c, list, &chosen);
  };
  std::future<Status> first = std::async(std::launch::async, place, candidates(c));
  std::future<Status> second = std::async(std::launch::async, place, candidates(c));
  EXPECT_EQ(first.get(), HQ_OK);
  EXPECT_EQ(second.get(), HQ_OK);
  EXPECT_EQ(asking, 2);
  // Each may have opened a session; one is kept.
  EXPECT_EQ(grid.liveSessions(), 1);
  grid.duringHostCall = nullptr;
}

// The sessions, one without and one with "ignoreFull=1", are opened once and serve the placements
// that follow until the cluster goes.
TEST_F(GridLockTest, HostSessionsAreKeptAcrossPlacementsUntilTheTeardown) {
  GridCluster* c = cluster({u"hostA", u"hostB"}, {.firstGridNode = 0});
  grid.scriptHosts({{u""}, {u"hostA"}, {u""}, {u"hostB"}, {u"hostA"}});
  EXPECT_EQ(chooseHolding(c), u"hostA");
  EXPECT_EQ(chooseHolding(c), u"hostB");
  EXPECT_EQ(chooseHolding(c), u"hostA");
  EXPECT_EQ(grid.count(GridDouble::kHostsQuery), 5u);
  std::vector<GridDouble::Call> opens = grid.calls(GridDouble::kHostSessionOpen);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].options, u"");
  EXPECT_EQ(opens[1].options, u"ignoreFull=1");
  EXPECT_EQ(grid.liveSessions(), 2);
  tearDown(c);
  EXPECT_EQ(grid.liveSessions(), 0);
}

// No grid reachable: the hosts come in the random order, and the next placement asks for a
// session again.
TEST_F(GridLockTest, WithoutASessionTheNextPlacementOpensOneAgain) {
  GridCluster* c = cluster({u"hostA"}, {.firstGridNode = 0});
  grid.noHostSession = true;
  EXPECT_EQ(chooseHolding(c), u"hostA");
  grid.noHostSession = false;
  grid.hostsAnswer = u"hostA";
  EXPECT_EQ(chooseHolding(c), u"hostA");
  EXPECT_EQ(grid.count(GridDouble::kHostSessionOpen), 2u);
  EXPECT_EQ(grid.count(GridDouble::kHostsQuery), 1u);
  EXPECT_EQ(grid.liveSessions(), 1);
}

}  // namespace
}  // namespace hq::testing
