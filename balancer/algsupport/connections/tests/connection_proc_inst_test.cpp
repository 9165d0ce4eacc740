// Process instances: their name, what they take over from their parent, and a refused filing that
// leaves the parent as it was.
#include <gtest/gtest.h>

#include "balancer/algsupport/tests/connection_fixture.h"

namespace hq::testing {
namespace {

class ConnectionProcInstTest : public ConnectionTest {
 protected:
  // The stamps come from the test's pool because the block itself changes hands: a process
  // instance filed under this parent takes the pointer over instead of copying the two values.
  void SetUp() override {
    ConnectionTest::SetUp();
    withProcessList(instance);
    instance->pendingStamps = static_cast<uint64_t*>(pool.hqPoolAlloc(2 * sizeof(uint64_t), 0));
    instance->pendingStamps[0] = 5;
    instance->pendingStamps[1] = 6;
    instance->pendingStampCount = 2;
  }
};

TEST_F(ConnectionProcInstTest, AProcessInstanceIsNamedAfterItsParentAndUuidAndTakesThePendingClients) {
  uint64_t* stamps = instance->pendingStamps;
  LbConnInst* process = nullptr;
  ASSERT_EQ(lbalgAddProcInst(&processor, instance, kProcessUuid, &process), HQ_OK);
  ASSERT_NE(process, nullptr);
  // The id is the parent's id, then "_#", then the UUID as 36 characters of text.
  EXPECT_EQ(textOf(process->id), u"EP1_!HT1_@h1_#0A1B2C3D-0000-4000-8000-00000000000F");
  EXPECT_EQ(process->state, uint32_t(LB_INST_IDLE));
  EXPECT_EQ(process->parent, instance);
  EXPECT_EQ(process->endpoint, endpoint);
  EXPECT_EQ(process->peer, peer);
  EXPECT_EQ(uuidOf(process->uuid), uuidOf(kProcessUuid));
  EXPECT_EQ(process->pendingStamps, stamps);
  EXPECT_EQ(process->pendingStampCount, 2u);
  EXPECT_EQ(instance->pendingStamps, nullptr);
  EXPECT_EQ(instance->pendingStampCount, 0u);
  EXPECT_EQ(instance->processCount.get(), 1);
  EXPECT_NE(process->lock, nullptr);
  EXPECT_NE(process->connStart, nullptr);
  EXPECT_NE(process->ignoredClients, nullptr);
}

// The first filing has already taken the stamps from SetUp, so the parent gets a new block of one
// stamp. That block must still be counted on the parent after the refusal.
TEST_F(ConnectionProcInstTest, ASecondProcessOfTheSameUuidIsRefusedAndThePendingClientsStay) {
  LbConnInst* first = nullptr;
  ASSERT_EQ(lbalgAddProcInst(&processor, instance, kProcessUuid, &first), HQ_OK);
  instance->pendingStamps = static_cast<uint64_t*>(pool.hqPoolAlloc(sizeof(uint64_t), 0));
  instance->pendingStamps[0] = 9;
  instance->pendingStampCount = 1;
  // Counted after the first filing and the new stamp block, so whatever the refused call allocates
  // must be given back for the count to match.
  size_t before = pool.live();
  LbConnInst* second = nullptr;
  EXPECT_EQ(lbalgAddProcInst(&processor, instance, kProcessUuid, &second), HQ_E_MAP_KEY_EXISTS);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(pool.live(), before);
  EXPECT_EQ(instance->pendingStampCount, 1u);
  EXPECT_EQ(instance->processCount.get(), 1);
}

// Each round makes a later allocation fail: the first with n = 1, the second with n = 2, and so
// on. The loop ends when n lies beyond the last allocation the call makes, and the call then
// succeeds. Every failing round must leave the parent unchanged, as the next round reuses it.
TEST_F(ConnectionProcInstTest, AnAllocationThatFailsLeavesNothingBehind) {
  size_t before = pool.live();
  uint64_t n = 1;
  for (;; ++n) {
    pool.failAllocation(n);
    LbConnInst* process = nullptr;
    Status status = lbalgAddProcInst(&processor, instance, kProcessUuid, &process);
    pool.failAllocation(0);
    if (status == HQ_OK) break;
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(pool.live(), before);
    EXPECT_EQ(instance->pendingStampCount, 2u);
    EXPECT_EQ(instance->processCount.get(), 0);
  }
  // If the first round had succeeded, no failure path would have been tested.
  EXPECT_GT(n, 1u);
}

}  // namespace
}  // namespace hq::testing
