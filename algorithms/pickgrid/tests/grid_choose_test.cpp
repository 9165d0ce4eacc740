// The job-slot and pooled choices.
#include "algorithms/pickgrid/tests/grid_fixture.h"

namespace hq::testing {
namespace {

using GridChooseTest = GridTest;

bool blocked(LbCluster* cluster) { return (cluster->algorithm->flags & LBALG_LAUNCH_BLOCKED) != 0; }

// Job slots: no host with free slots but one that is full sets LAUNCH_BLOCKED, and only running
// instances are taken then; the next answer with free slots clears it.
TEST_F(GridChooseTest, JobSlotsExhaustedAndFreedSetAndClearLaunchBlocked) {
  grid.options = u"queue=fast";
  GridCluster* c = cluster({u"hostA", u"hostB"}, {.firstGridNode = 0});
  instance(c, u"hostB")->state = LB_INST_IDLE;
  grid.scriptHosts({{u""}, {u"hostB,hostA"}});
  EXPECT_EQ(choose(c), u"hostA");
  EXPECT_TRUE(blocked(c));
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid reports that there are no job slots available"));
  EXPECT_TRUE(logged(LOG_DEBUG, u"Skipping instance EP1_!HTLS1hostB_@hostB because it is not running"));
  std::vector<GridDouble::Call> opens = grid.calls(GridDouble::kHostSessionOpen);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].options, u"queue=fast");
  EXPECT_EQ(opens[1].options, u"queue=fast,ignoreFull=1");

  grid.scriptHosts({{u"hostB"}});
  EXPECT_EQ(choose(c), u"hostB");
  EXPECT_FALSE(blocked(c));
}

TEST_F(GridChooseTest, JobSlotsWithNoHostAtAllPlaceNobody) {
  GridCluster* c = cluster({u"hostA"}, {.firstGridNode = 0});
  grid.scriptHosts({{u""}, {u""}});
  EXPECT_EQ(choose(c), u"");
  EXPECT_FALSE(blocked(c));
  EXPECT_EQ(grid.calls(GridDouble::kHostSessionOpen).back().options, u"ignoreFull=1");
}

// A host starting two processes with one initialising is left alone; the one host left is taken
// without asking the grid, and a process is counted as starting for the client.
TEST_F(GridChooseTest, PooledHostBusyStartingIsSkippedAndTheOnlyOtherHostTaken) {
  GridCluster* c = cluster({u"hostA", u"hostB"}, {.pooled = true, .firstGridNode = 0}, 4);
  setCounters(instance(c, u"hostA"), {2, 0, 0, 1});
  setCounters(instance(c, u"hostB"), {0, 1, 0, 0});
  EXPECT_EQ(choose(c), u"hostB");
  EXPECT_TRUE(logged(LOG_DEBUG, u"Skipping host hostA due to number of processes starting (2) or initializing (1)."));
  EXPECT_TRUE(logged(LOG_DEBUG, u"Only one available host (hostB) found."));
  EXPECT_EQ(grid.count(GridDouble::kHostSessionOpen), 0u);
  EXPECT_EQ(instance(c, u"hostB")->starting.load(), 1u);
}

// Hosts with a free process come first, and the grid orders them counting full hosts too.
TEST_F(GridChooseTest, PooledHostsWithFreeProcessesAreAskedWithFullHostsCounted) {
  GridCluster* c = cluster({u"hostA", u"hostB", u"hostC"}, {.pooled = true, .firstGridNode = 0});
  setCounters(instance(c, u"hostA"), {0, 0, 1, 0});
  setCounters(instance(c, u"hostB"), {0, 0, 0, 0});
  setCounters(instance(c, u"hostC"), {0, 1, 2, 0});
  grid.scriptHosts({{u"hostC,hostA"}});
  EXPECT_EQ(choose(c), u"hostC");
  std::vector<GridDouble::Call> queries = grid.calls(GridDouble::kHostsQuery);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].hosts, u"hostA,hostC");
  EXPECT_EQ(queries[0].options, u"ignoreFull=1");
  EXPECT_EQ(instance(c, u"hostC")->starting.load(), 0u);  // its free processes cover the client
}

// Without LBMaxServers a pooled host may always start one more process; with it, a host whose
// processes reach it is passed over.
TEST_F(GridChooseTest, PooledMaximumLimitsOnlyWhenGiven) {
  GridCluster* open = cluster({u"hostA"}, {.pooled = true, .firstGridNode = 0});
  setCounters(instance(open, u"hostA"), {0, 7, 0, 0});
  EXPECT_EQ(choose(open), u"hostA");

  GridCluster* limited = cluster({u"hostA"}, {.pooled = true, .firstGridNode = 0}, 1);
  setCounters(instance(limited, u"hostA"), {0, 1, 0, 0});
  EXPECT_EQ(choose(limited), u"");
  EXPECT_TRUE(logged(LOG_DEBUG,
                     u"Skipping host hostA due to number of processes (1) reaching the configured maximum (1)"));
}

// The hatcher's own machine is a peer of the cluster but no grid node: neither choice sends a grid
// launch there, even when it is the only host left.
TEST_F(GridChooseTest, AHostThatIsNoGridNodeIsNeverChosenForAGridLaunch) {
  GridCluster* pooled = cluster({u"localhost", u"node1"}, {.pooled = true, .firstGridNode = 1});
  setCounters(instance(pooled, u"node1"), {3, 0, 0, 0});
  EXPECT_EQ(choose(pooled), u"");
  EXPECT_EQ(instance(pooled, u"localhost")->starting.load(), 0u);

  GridCluster* slots = cluster({u"localhost", u"node1"}, {.firstGridNode = 1});
  grid.scriptHosts({{u"node1"}});
  EXPECT_EQ(choose(slots), u"node1");
  std::vector<GridDouble::Call> queries = grid.calls(GridDouble::kHostsQuery);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].hosts, u"node1");
}

}  // namespace
}  // namespace hq::testing
