// A cluster leaves the processor's list by identity; the others keep their load order.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "balancer/model/loading/lb_loading.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

// Stand-ins that are only compared, never read.
LbCluster* clusterAt(uintptr_t n) { return reinterpret_cast<LbCluster*>(n * 64); }

// Fills the processor's real cluster array with made-up addresses and compares what is left after
// a removal. This works because removal goes by pointer value, so a fake cluster must never be
// dereferenced or destroyed here.
class LbClusterList : public LbModelTest {
 protected:
  void fill(int count) {
    for (int i = 1; i <= count; ++i) ASSERT_EQ(processor.clusters.append(processor.pool, clusterAt(i)), HQ_OK);
  }
  std::vector<LbCluster*> list() const {
    return {processor.clusters.begin(), processor.clusters.end()};
  }
  void TearDown() override {
    // The array goes back to the processor's pool before the base fixture is torn down.
    processor.clusters.free(processor.pool);
    LbModelTest::TearDown();
  }
};

TEST_F(LbClusterList, RemovingTheLastOfThreeLeavesTwo) {
  fill(3);
  EXPECT_EQ(lbProcessorRemoveCluster(&processor, clusterAt(3)), HQ_OK);
  EXPECT_EQ(list(), (std::vector<LbCluster*>{clusterAt(1), clusterAt(2)}));
}

// Removing 2 from 1, 2, 3, 4 has to give 1, 3, 4; filling the gap with the last cluster would give
// 1, 4, 3.
TEST_F(LbClusterList, LaterClustersMoveDownInOrder) {
  fill(4);
  EXPECT_EQ(lbProcessorRemoveCluster(&processor, clusterAt(2)), HQ_OK);
  EXPECT_EQ(list(), (std::vector<LbCluster*>{clusterAt(1), clusterAt(3), clusterAt(4)}));
}

TEST_F(LbClusterList, TheOnlyClusterLeavesNoArray) {
  fill(1);
  EXPECT_EQ(lbProcessorRemoveCluster(&processor, clusterAt(1)), HQ_OK);
  EXPECT_EQ(processor.clusters.count, 0);
  // An emptied list gives up its storage too, not just its count.
  EXPECT_EQ(processor.clusters.items, nullptr);
}

TEST_F(LbClusterList, AClusterNotListedChangesNothing) {
  fill(2);
  EXPECT_EQ(lbProcessorRemoveCluster(&processor, clusterAt(9)), HQ_OK);
  EXPECT_EQ(list(), (std::vector<LbCluster*>{clusterAt(1), clusterAt(2)}));
  // Freeing the array first also covers a removal from a list without storage, which succeeds like
  // that of an unlisted cluster.
  processor.clusters.free(processor.pool);
  EXPECT_EQ(lbProcessorRemoveCluster(&processor, clusterAt(1)), HQ_OK);
  EXPECT_EQ(processor.clusters.count, 0);
}

}  // namespace
}  // namespace hq::testing
