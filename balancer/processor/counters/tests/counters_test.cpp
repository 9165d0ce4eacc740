// Clearing a connection instance's counts, for the processor and on a peer's behalf, and the
// pending-client deadlines.
#include <gtest/gtest.h>

#include <vector>

#include "balancer/processor/counters/lb_counters.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/hatcher_state.h"

namespace hq::testing {
namespace {

class CountersTest : public LbModelTest {
 protected:
  // Builds one hatcher-kind cluster with a single server and peer on one machine, so every count a
  // test loads ends up on the same machine record.
  void SetUp() override {
    LbModelTest::SetUp();
    definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, &algorithm);
    machine = model().machine(u"h1");
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561);
    server = model().server(cluster, u"S1", host);
    peer = model().peer(cluster, machine, host, true);
  }
  // The endpoint name follows the kind: EP1 for a bridge, EP2 for anything else. The instance
  // starts out running.
  LbConnInst* instanceOf(uint32_t kind) {
    return model().instance(model().endpoint(server, kind == LB_ENDPOINT_BRIDGE ? u"EP1" : u"EP2", kind, 8591),
                            peer, LB_INST_RUNNING);
  }
  // Gives the instance counts, deadlines and the machine what it carries.
  void load(LbConnInst* instance, int32_t current, int32_t pending, int32_t total) {
    instance->currentClients = current;
    instance->pendingClients = pending;
    instance->totalClients = total;
    // Added rather than assigned, since the machine carries the sum over its instances. A clear
    // has to take the same amounts off again, which the tests check by expecting zero.
    machine->currentClients += current;
    machine->pendingClients += pending;
    machine->totalClients += total;
    // Taken from the pool because the code under test gives the array back to a pool when it drops
    // the deadlines.
    instance->pendingStamps = static_cast<uint64_t*>(pool.hqPoolAlloc(sizeof(uint64_t) * 2, 0));
    instance->pendingStamps[0] = 5;
    instance->pendingStamps[1] = 6;
    instance->pendingStampCount = 2;
    // Any nonzero value would do; it makes a field that was not reset show up.
    instance->retryAt = instance->startedAt = instance->idleDeadline = 99;
    instance->gridStarted = instance->stopRequested = instance->connecting = 1;
  }

  LbRecordingAlgorithm algorithm{&processor};
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbMachine* machine = nullptr;
  LbServer* server = nullptr;
  LbPeer* peer = nullptr;
};

// In the first row the earliest deadline, 20, occurs twice: only the one at index 1 goes, leaving
// 50, 20, 70 in their old order. The last row holds the largest 64-bit value, which must compare
// as later than 1 and survive.
TEST_F(CountersTest, DroppingTheOldestDeadlineKeepsTheOthersInOrder) {
  struct Row {
    std::vector<uint64_t> stamps;
    std::vector<uint64_t> left;
  } rows[] = {
      {{50, 20, 20, 70}, {50, 20, 70}},
      {{30, 10}, {30}},
      {{7}, {}},
      {{}, {}},
      {{0xFFFFFFFFFFFFFFFFull, 1}, {0xFFFFFFFFFFFFFFFFull}},
  };
  LbConnInst* instance = instanceOf(LB_ENDPOINT_MULTIBRIDGE);
  for (const Row& row : rows) {
    uint32_t count = uint32_t(row.stamps.size());
    // Each row gets an array of its own, as the call may free the one it is given; an empty row
    // starts from null.
    instance->pendingStamps =
        count ? static_cast<uint64_t*>(pool.hqPoolAlloc(sizeof(uint64_t) * count, 0)) : nullptr;
    std::copy(row.stamps.begin(), row.stamps.end(), instance->pendingStamps);
    instance->pendingStampCount = count;
    ASSERT_EQ(lbConnInstDropOldestPending(instance), HQ_OK);
    std::vector<uint64_t> left(instance->pendingStamps, instance->pendingStamps + instance->pendingStampCount);
    EXPECT_EQ(left, row.left);
    // An emptied list must also lose its array, not just reach a count of 0.
    if (row.left.empty()) {
      EXPECT_EQ(instance->pendingStamps, nullptr);
    }
    // What the call left behind is freed here so that the next row starts clean.
    if (instance->pendingStamps) pool.hqPoolFree(instance->pendingStamps);
    instance->pendingStamps = nullptr;
    instance->pendingStampCount = 0;
  }
}

// The cluster has 2 pending clients while the instance brings 3, so a plain subtraction would give
// -1; the expected result is 0.
TEST_F(CountersTest, APeersClearResetsTheInstanceAndNeverTakesTheClusterBelowZero) {
  LbConnInst* instance = instanceOf(LB_ENDPOINT_MULTIBRIDGE);
  load(instance, 4, 3, 9);
  cluster->pendingClients.init(2);
  lbConnInstClearFromPeer(instance, LB_INST_REMOTE);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  EXPECT_EQ(instance->state, uint32_t(LB_INST_REMOTE));
  EXPECT_EQ(instance->currentClients + instance->pendingClients + instance->totalClients, 0);
  EXPECT_EQ(instance->pendingStamps, nullptr);
  EXPECT_EQ(instance->pendingStampCount, 0u);
  EXPECT_EQ(instance->retryAt + instance->startedAt + instance->idleDeadline, 0u);
  EXPECT_EQ(instance->gridStarted + instance->stopRequested + instance->connecting, 0);
  EXPECT_EQ(machine->currentClients + machine->pendingClients + machine->totalClients, 0);
  EXPECT_TRUE(algorithm.told.empty());  // nobody is told
}

// Clearing to the failed state takes the one pending client off the cluster, 5 to 4, and resets
// gridStarted, but stopRequested and connecting stay set, hence the sum of 2.
TEST_F(CountersTest, APeersClearToAnotherStateKeepsTheInstancesMarks) {
  LbConnInst* instance = instanceOf(LB_ENDPOINT_BRIDGE);
  load(instance, 1, 1, 1);
  cluster->pendingClients.init(5);
  lbConnInstClearFromPeer(instance, LB_INST_FAILED);
  EXPECT_EQ(cluster->pendingClients.get(), 4);
  EXPECT_EQ(instance->stopRequested + instance->connecting, 2);
  EXPECT_EQ(instance->gridStarted, 0);
}

// For a pooled definition the clear moves the bridge instance from LB_INST_TO_CLEAR to running and
// leaves its clients and deadlines alone.
TEST_F(CountersTest, AClearOfAPooledBridgeInstanceOnlySetsItRunning) {
  definition->pooled = 1;
  LbConnInst* instance = instanceOf(LB_ENDPOINT_BRIDGE);
  load(instance, 2, 1, 2);
  instance->state = LB_INST_TO_CLEAR;
  lbConnInstClear(&processor, cluster, instance, 0);
  EXPECT_EQ(instance->state, uint32_t(LB_INST_RUNNING));
  EXPECT_EQ(instance->currentClients, 2);
  EXPECT_EQ(instance->pendingStampCount, 2u);
  EXPECT_TRUE(algorithm.told.empty());
  // The deadlines survived the clear, so the test has to free them itself.
  pool.hqPoolFree(instance->pendingStamps);
  instance->pendingStamps = nullptr;
}

// At namespace scope because the callback below is a lambda without captures and cannot reach the
// test's locals.
int gone = 0;
uint32_t goneReason = 0;

// With tellHatcher set, the core hears once that the server is gone, with reason 1, and the
// algorithm gets exactly one LB_OP_CLEAR for this instance. The cluster's pending count goes from
// 2 to 0 and the instance ends idle.
TEST_F(CountersTest, AClearTellsTheCoreAndTheAlgorithmAndResetsTheInstance) {
  HatcherCallbacks callbacks{};
  callbacks.serverGone = [](HatcherCallbacks*, StatusSink*, const uint8_t*, uint32_t reason) -> Status {
    ++gone;
    goneReason = reason;
    return HQ_OK;
  };
  processor.hatcherCallbacks = &callbacks;
  LbConnInst* instance = instanceOf(LB_ENDPOINT_BRIDGE);
  load(instance, 2, 2, 5);
  cluster->pendingClients.init(2);
  lbConnInstClear(&processor, cluster, instance, 1);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(goneReason, 1u);
  EXPECT_EQ(algorithm.told, (std::vector<LbRecordingAlgorithm::Told>{{instance, LB_OP_CLEAR}}));
  EXPECT_EQ(instance->state, uint32_t(LB_INST_IDLE));
  EXPECT_EQ(instance->totalClients, 0);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  EXPECT_EQ(machine->totalClients, 0);
  // `callbacks` lives on this test's stack, so the processor must not keep pointing at it after
  // the body ends.
  processor.hatcherCallbacks = nullptr;
}

}  // namespace
}  // namespace hq::testing
