// The grid query: the host order the grid gives, the random order when no grid answers or the
// query fails, the options and the bound the session is opened with. (grid_lock_test.cpp: the
// query outside the cluster lock and the sessions kept across placements.)
#include "algorithms/pickgrid/tests/grid_fixture.h"

namespace hq::testing {
namespace {

using GridQueryTest = GridTest;

TEST(GridRandomTest, LehmerStepsFromStateOne) {
  uint32_t state = 1;
  std::vector<uint32_t> values;
  for (int i = 0; i < 5; ++i) values.push_back(lsfRandom(&state));
  EXPECT_EQ(values, (std::vector<uint32_t>{397204094, 2083249653, 858616159, 557054349, 1979126465}));
  EXPECT_EQ(state, 1979126465u);
}

TEST(GridRandomTest, UnseededStateTakesTheClockAndStaysInRange) {
  uint32_t state = 0;
  const uint32_t value = lsfRandom(&state);
  EXPECT_NE(value, 0u);
  EXPECT_LT(value, 2147483647u);
}

TEST(GridRandomTest, HostListsDropNamesSeenInAnotherCase) {
  GridHostList list = GridHostList::split(u"hostB,hostA,HOSTB,,hosta,hostC");
  EXPECT_EQ(list.names(), (std::vector<std::u16string>{u"hostB", u"hostA", u"hostC"}));
  EXPECT_EQ(list.joined(), u"hostB,hostA,hostC");
}

// No grid reachable: the five hosts come back as a permutation, a slot already taken giving way to
// the next free one over all slots; the same seed gives the same order.
TEST_F(GridQueryTest, WithoutAGridFiveHostsComeInTheSeededRandomOrder) {
  GridCluster* c = cluster({u"h1", u"h2", u"h3", u"h4", u"h5"}, {.gridLaunch = false});
  grid.noHostSession = true;
  GridHostList hosts = GridHostList::split(u"h1,h2,h3,h4,h5");
  GridHostList first, second;
  algorithmOf(c)->randomState = 1;
  ASSERT_EQ(lsfGridQueryHosts(algorithmOf(c), c, false, hosts, &first), HQ_OK);
  algorithmOf(c)->randomState = 1;
  ASSERT_EQ(lsfGridQueryHosts(algorithmOf(c), c, false, hosts, &second), HQ_OK);
  EXPECT_EQ(first.joined(), u"h5,h2,h3,h4,h1");
  EXPECT_EQ(second.joined(), first.joined());
  EXPECT_EQ(grid.count(GridDouble::kHostsQuery), 0u);
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid returns host list: h5,h2,h3,h4,h1"));
}

// The grid's order decides the host; the query names the available candidates only, and the
// session carries the cluster's LSFTimeout as its bound.
TEST_F(GridQueryTest, TheGridsOrderDecidesTheHost) {
  GridCluster* c = cluster({u"hostA", u"hostB", u"hostC"}, {.gridLaunch = false}, -1, 2500);
  instance(c, u"hostC")->state = LB_INST_FAILED;
  grid.scriptHosts({{u"hostB,hostA"}});
  EXPECT_EQ(choose(c), u"hostB");
  std::vector<GridDouble::Call> queries = grid.calls(GridDouble::kHostsQuery);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].hosts, u"hostA,hostB");
  std::vector<GridDouble::Session> sessions = grid.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].timeOutMilliseconds, 2500u);
  EXPECT_EQ(sessions[0].partition, u"hqtest");
  EXPECT_EQ(grid.liveSessions(), 1);  // kept for the next placement
  EXPECT_EQ(grid.liveHostTexts(), 0);
}

// A query that fails or runs out of its bound leaves the hosts to the random order, so the client
// is still placed; a grid that refuses the session is the choice's failure.
TEST_F(GridQueryTest, AFailedOrTimedOutQueryFallsBackToTheRandomOrder) {
  GridCluster* c = cluster({u"hostA", u"hostB"}, {.gridLaunch = false});
  for (Status failure : {HQ_E_TIMEOUT, HQ_E_NOT_SUPPORTED}) {
    grid.scriptHosts({{u"", failure}});
    EXPECT_FALSE(choose(c).empty());
  }
  EXPECT_EQ(loggedTexts(LOG_WARN).size(), 2u);
  EXPECT_EQ(grid.count(GridDouble::kHostSessionOpen), 1u);

  GridCluster* other = cluster({u"hostA", u"hostB"}, {.gridLaunch = false});
  grid.answers[GridDouble::kHostSessionOpen] = HQ_E_TIMEOUT;
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(algorithmOf(other)->chooseConnInst(other, candidates(other), &chosen), HQ_E_TIMEOUT);
  EXPECT_EQ(chosen, nullptr);
}

// The resource hosts must offer goes with each query, unless the grid settings say to name none.
TEST_F(GridQueryTest, TheResourceGoesWithTheQueryUnlessNoneIsToBeNamed) {
  GridCluster* c = cluster({u"hostA"}, {.gridLaunch = false});
  static constexpr char16_t kFeature[] = u"gpu";
  c->parsed.resource = kFeature;
  c->parsed.resourceLength = 3;
  grid.hostsAnswer = u"hostA";
  EXPECT_EQ(choose(c), u"hostA");
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid given resource name: gpu"));
  c->parsed.noResource = 1;
  EXPECT_EQ(choose(c), u"hostA");
  EXPECT_TRUE(logged(LOG_DEBUG, u"Grid not given resource name based on setting in Grid Server definition."));
  std::vector<GridDouble::Call> queries = grid.calls(GridDouble::kHostsQuery);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].resource, u"gpu");
  EXPECT_FALSE(queries[1].resourceGiven);
}

TEST_F(GridQueryTest, AnEmptyAnswerPlacesNobody) {
  GridCluster* c = cluster({u"hostA"}, {.gridLaunch = false});
  grid.hostsAnswer = u"";
  EXPECT_EQ(choose(c), u"");
  grid.hostsAnswer = u"elsewhere";
  EXPECT_EQ(choose(c), u"");
}

}  // namespace
}  // namespace hq::testing
