/*
 * Forces a processor into its lifecycle states and checks what its entries answer there, which
 * state they leave and what they have changed by then. Most tests set the state directly with
 * setState, so starts and stops run without a loaded cluster; one test adds two clusters by hand
 * to watch what a begin-stop tells their algorithms. Stopping has two steps: beginStop moves
 * running to stopping, and lbProcessorStop ends in stopped from either of these.
 */
#include <gtest/gtest.h>

#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/lifecycle/tests/processor_fixture.h"
#include "balancer/testsupport/lb_model_builder.h"
#include "balancer/testsupport/lb_recording_algorithm.h"

namespace hq::testing {
namespace {

using StateMachineTest = ProcessorTest;

// The check compares the current state with the wanted one and, on a mismatch, answers with a
// status that tells the current state. LB_STATE_STOPPED + 10 matches none of the cases, so it
// draws out that status; states 0 and 7 share LB_E_STATE_OTHER.
TEST_F(StateMachineTest, EveryStateHasItsStatus) {
  struct Case {
    uint32_t state;
    Status status;
  } cases[] = {{LB_STATE_RUNNING, LB_E_STATE_RUNNING},   {2, LB_E_STATE_2},
               {LB_STATE_STOPPED, LB_E_STATE_STOPPED},   {LB_STATE_STOPPING, LB_E_STATE_STOPPING},
               {0, LB_E_STATE_OTHER},                    {7, LB_E_STATE_OTHER}};
  for (const Case& c : cases) {
    setState(c.state);
    EXPECT_EQ(lbProcessorCheckState(processor, LB_STATE_STOPPED + 10), c.status) << c.state;
    EXPECT_EQ(lbProcessorCheckState(processor, c.state), HQ_OK) << c.state;
  }
}

TEST_F(StateMachineTest, ABusyStateLockReadsAsStopped) {
  setState(LB_STATE_RUNNING);
  // The state stays RUNNING underneath. With its lock taken the check gives up and answers stopped
  // rather than waiting, so a caller must not take that status as proof that the processor has
  // stopped.
  processor->stateLock->hqLockAcquire(1, 1);
  EXPECT_EQ(lbProcessorCheckRunning(processor), LB_E_STATE_STOPPED);
  processor->stateLock->hqLockRelease();
  EXPECT_EQ(lbProcessorCheckRunning(processor), HQ_OK);
}

TEST_F(StateMachineTest, AnEntryMadeProcessorIsStoppedAndRegistered) {
  EXPECT_EQ(processor->state, LB_STATE_STOPPED);
  EXPECT_EQ(registered(), static_cast<LbProcessor*>(processor));
  uint64_t v[3] = {};
  processor->getVersion(&v[0], &v[1], &v[2]);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{7, 1, 1}));
  processor->getApiVersion(&v[0], &v[1], &v[2]);
  EXPECT_EQ((std::vector<uint64_t>{v[0], v[1], v[2]}), (std::vector<uint64_t>{1, 0, 0}));
}

// The stamp is written before the state is checked, while nothing of the configuration is taken
// over: no cluster and no repository name.
TEST_F(StateMachineTest, ASecondStartIsRefusedAndStillStamped) {
  setState(LB_STATE_RUNNING);
  LbStartConfig start{};
  start.loadMode = LB_LOAD_BY_ID;
  EXPECT_EQ(processor->lbProcessorStart(nullptr, &start, 0, nullptr), LB_E_STATE_RUNNING);
  EXPECT_GT(processor->startStamp, 0.0);
  EXPECT_EQ(processor->clusters.count, 0);
  EXPECT_EQ(processor->repositoryName.text, nullptr);
}

TEST_F(StateMachineTest, LoadModesThatCannotStartAreRefusedBeforeAnyLoad) {
  struct Case {
    uint32_t mode;
    Status status;
  } cases[] = {{LB_LOAD_BY_ID, HQ_E_INVALID_ARG},
               {LB_LOAD_FROM_XML, HQ_E_INVALID_ARG},
               {LB_LOAD_LDAP, HQ_E_NOT_SUPPORTED},
               {LB_LOAD_LDIF, HQ_E_NOT_SUPPORTED},
               {0, HQ_E_NOT_SUPPORTED}};
  for (const Case& c : cases) {
    LbStartConfig start{};
    start.loadMode = c.mode;
    // Cleared in each round, or the stamp of the round before would satisfy the check below.
    processor->startStamp = 0;
    EXPECT_EQ(processor->lbProcessorStart(nullptr, &start, 0, nullptr), c.status) << c.mode;
    EXPECT_EQ(processor->state, LB_STATE_STOPPED);
    EXPECT_GT(processor->startStamp, 0.0);
  }
}

TEST_F(StateMachineTest, BeginStopTwiceStopsOnce) {
  setState(LB_STATE_RUNNING);
  EXPECT_EQ(processor->beginStop(nullptr), HQ_OK);
  EXPECT_EQ(processor->state, LB_STATE_STOPPING);
  EXPECT_EQ(processor->beginStop(nullptr), LB_E_STATE_STOPPING);
  EXPECT_EQ(processor->state, LB_STATE_STOPPING);
}

// Once stopping, the begin-stop tells each polling cluster's algorithm LB_OP_SHUTDOWN without an
// instance, so that its sessions end while their ends can still be told; other clusters' algorithms
// hear nothing of it.
TEST_F(StateMachineTest, BeginStopTellsThePollingClustersToEndTheirSessions) {
  BoundCallCtx bound;
  ASSERT_EQ(bound.status(), HQ_OK);
  {
    LbModelBuilder model(processor, bound.get());
    LbRecordingAlgorithm polling{processor}, other{processor};
    // The two algorithms differ in LBALG_POLLING alone, so that flag decides which one is told.
    polling.flags = LBALG_POLLING | LBALG_PRESTART;
    other.flags = LBALG_PRESTART;
    model.cluster(u"MQ", nullptr, LB_PEER_OBJECT_HATCHER, &polling);
    model.cluster(u"LS", nullptr, LB_PEER_OBJECT_HATCHER, &other);
    setState(LB_STATE_RUNNING);
    EXPECT_EQ(processor->beginStop(nullptr), HQ_OK);
    EXPECT_EQ(polling.told, (std::vector<LbRecordingAlgorithm::Told>{{nullptr, LB_OP_SHUTDOWN}}));
    EXPECT_TRUE(other.told.empty());
    // The refused second call returns before it reaches the algorithms, so the count of told
    // operations stays at 1.
    EXPECT_EQ(processor->beginStop(nullptr), LB_E_STATE_STOPPING);
    EXPECT_EQ(polling.told.size(), 1u);
    processor->clusters.free(processor->pool);  // the builder's, not the processor's to tear down
  }
}

TEST_F(StateMachineTest, StopEndsInStoppedFromRunningOrStopping) {
  for (uint32_t from : {LB_STATE_RUNNING, LB_STATE_STOPPING}) {
    setState(from);
    // The first round leaves this at 1, so without the reset the second would prove nothing.
    processor->stopRequested = 0;
    EXPECT_EQ(processor->lbProcessorStop(nullptr), HQ_OK) << from;
    EXPECT_EQ(processor->state, LB_STATE_STOPPED) << from;
    EXPECT_EQ(processor->stopRequested, 1) << from;
  }
}

TEST_F(StateMachineTest, StopWhenStoppedIsRefused) {
  EXPECT_EQ(processor->lbProcessorStop(nullptr), LB_E_STATE_STOPPED);
  EXPECT_EQ(processor->state, LB_STATE_STOPPED);
}

// The null arguments would be refused too, so a state status here shows that the state is checked
// first. The started flag is an output that is cleared even on refusal: it goes in as 1 and comes
// back 0.
TEST_F(StateMachineTest, PeerEntriesAnswerTheStateFirst) {
  EXPECT_EQ(processor->serverChanged(nullptr, nullptr), LB_E_STATE_STOPPED);
  uint8_t started = 1;
  EXPECT_EQ(processor->htcStartServer(nullptr, nullptr, &started, nullptr), LB_E_STATE_STOPPED);
  EXPECT_EQ(started, 0);
  setState(LB_STATE_STOPPING);
  EXPECT_EQ(processor->addLoadBalancer(nullptr, nullptr, nullptr), LB_E_STATE_STOPPING);
  setState(LB_STATE_RUNNING);
  EXPECT_EQ(processor->serverChanged(nullptr, nullptr), HQ_E_INVALID_ARG);  // no message
}

class DestroyTest : public ProcessorTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DestroyTest, DestroyFromEachStateEndsTheTimerAndTheHandle) {
  setState(GetParam());
  processor->destroy();
  // The record is gone after destroy, so the fixture must not be left with a pointer to it.
  processor = nullptr;
  EXPECT_EQ(registered(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(States, DestroyTest,
                         ::testing::Values(LB_STATE_STOPPED, LB_STATE_RUNNING, LB_STATE_STOPPING));

}  // namespace
}  // namespace hq::testing
