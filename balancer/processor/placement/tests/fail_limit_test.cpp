// The launch failures one request may meet: from "OSENV.RUXLB_MBRIDGE_FAILMIN", raised to the
// cluster's PossibleConcurrentServers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

class FailLimitTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    cluster = model().cluster(u"LS1", model().logicalServer(u"LS1", u"Cluster One"));
    // The logging test stores no count of its own and relies on this one.
    cluster->possibleServers.init();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left here would reach later tests.
    unsetenv("RUXLB_MBRIDGE_FAILMIN");
    LbModelTest::TearDown();
  }

  LbCluster* cluster = nullptr;
};

TEST_F(FailLimitTest, TheEnvironmentGivesTheLimitRaisedToThePossibleServers) {
  struct Case {
    const char* value;  // null: unset
    int64_t possibleServers;
    uint32_t limit;
  };
  // The limit is the larger of the variable and the possible servers, with 3 in place of a value
  // that is unset, zero, negative or no number. So "2" with 4 servers gives 4, and unset with 6
  // gives 6. Leading blanks and trailing text are passed over: " 7x" reads as 7.
  const Case cases[] = {
      {nullptr, 0, 3}, {"0", 0, 3}, {"abc", 0, 3}, {"", 0, 3},  {"-4", 0, 3},
      {"5", 0, 5},     {" 7x", 2, 7}, {"2", 4, 4},  {nullptr, 6, 6}, {"9", 9, 9},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("RUXLB_MBRIDGE_FAILMIN", c.value, 1);
    } else {
      unsetenv("RUXLB_MBRIDGE_FAILMIN");
    }
    cluster->possibleServers.value.store(c.possibleServers);
    // No row expects 0, so an output left unwritten fails.
    uint32_t limit = 0;
    EXPECT_EQ(lbClusterReadFailLimit(&processor, cluster, &limit), HQ_OK) << (c.value ? c.value : "unset");
    EXPECT_EQ(limit, c.limit) << (c.value ? c.value : "unset") << " / " << c.possibleServers;
  }
}

TEST_F(FailLimitTest, TheLimitIsLoggedWithTheClusterName) {
  setenv("RUXLB_MBRIDGE_FAILMIN", "4", 1);
  uint32_t limit = 0;
  ASSERT_EQ(lbClusterReadFailLimit(&processor, cluster, &limit), HQ_OK);
  ASSERT_FALSE(runtimeLogger.records.empty());
  EXPECT_EQ(runtimeLogger.records.back().text,
            u"Load Balancing will allow for 4 launch failures for request to cluster Cluster One");
}

TEST_F(FailLimitTest, NoMemoryForTheValueIsReturned) {
  setenv("RUXLB_MBRIDGE_FAILMIN", "4", 1);
  // The call's first allocation fails, and the error is returned instead of a fall back to 3.
  pool.failAllocation(1);
  uint32_t limit = 0;
  EXPECT_EQ(lbClusterReadFailLimit(&processor, cluster, &limit), HQ_E_NOMEM);
}

}  // namespace
}  // namespace hq::testing
