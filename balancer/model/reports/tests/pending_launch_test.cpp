// A launch ends without a server for the waiting client: the pending counts fall (never below 0),
// the instance waits a minute before it is started again, and the process instance of a launched
// process that never took its client leaves the model.
#include "balancer/model/reports/tests/process_fixture.h"

namespace hq::testing {
namespace {

class PendingLaunchTest : public ProcessReportTest {
 protected:
  // One client placed on the instance and waiting for its launch.
  void placeOne(LbConnInst* instance) {
    instance->pendingClients = 1;
    machine->pendingClients = 1;
    cluster->pendingClients.add(1);
  }
};

// What a launch status does to the Bridge instance and the cluster's timed-out counters.
struct LaunchCase {
  Status status;
  uint8_t perClientLaunch;
  uint32_t state;
  int64_t timedOut;
  uint32_t siblingState;
};

class LaunchStatusTest : public PendingLaunchTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchStatusTest, LowersThePendingClientAndMarksTheInstance) {
  const LaunchCase& c = GetParam();
  build(LB_PEER_OBJECT_HATCHER, {}, LB_INST_STARTING);
  server->definition->perClientLaunch = c.perClientLaunch;
  // The same server's instance on another machine's hatcher, idle.
  LbPeer* other = model().peer(cluster, model().machine(u"m2"), host);
  LbConnInst* sibling = model().instance(bridgeEndpoint, other, LB_INST_IDLE);
  placeOne(bridge);
  uint64_t before = lbNowMs();

  EXPECT_EQ(server->lbServerEndPendingLaunch(&sink, nullptr, c.status), HQ_OK);

  EXPECT_EQ(bridge->state, c.state);
  if (c.state == LB_INST_FAILED) {
    EXPECT_GE(bridge->retryAt, before + 60000);
    EXPECT_LE(bridge->retryAt, lbNowMs() + 60000);
  }
  EXPECT_EQ(bridge->pendingClients, 0);
  EXPECT_EQ(machine->pendingClients, 0);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  EXPECT_EQ(cluster->timedOutClients.get(), c.timedOut);
  EXPECT_EQ(cluster->timedOutClientsLocal.get(), c.timedOut);
  EXPECT_EQ(sibling->state, c.siblingState);
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{12, bridge, u""}}));
  uint32_t code = 1;
  EXPECT_EQ(processor.timerWakeEvent->hqEventGetCode(&code), HQ_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LaunchStatusTest,
    ::testing::Values(LaunchCase{HQ_E_TIMEOUT, 0, LB_INST_FAILED, 0, LB_INST_IDLE},
                      LaunchCase{LB_E_SERVER_UNAVAILABLE, 0, LB_INST_FAILED, 1, LB_INST_IDLE},
                      LaunchCase{LB_E_SERVER_ENDED, 0, LB_INST_FAILED, 0, LB_INST_FAILED},
                      // Each client launches its own server: the instance stays as it was, and a
                      // server that ended still takes its siblings with it.
                      LaunchCase{HQ_E_TIMEOUT, 1, LB_INST_STARTING, 0, LB_INST_IDLE},
                      LaunchCase{LB_E_SERVER_ENDED, 1, LB_INST_STARTING, 0, LB_INST_FAILED}));

TEST_F(PendingLaunchTest, CountsNeverFallBelowZero) {
  build(LB_PEER_OBJECT_HATCHER, {}, LB_INST_STARTING);
  EXPECT_EQ(server->lbServerEndPendingLaunch(&sink, nullptr, HQ_E_TIMEOUT), HQ_OK);
  EXPECT_EQ(bridge->pendingClients, 0);
  EXPECT_EQ(machine->pendingClients, 0);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
}

TEST_F(PendingLaunchTest, TheProcessInstanceOfAFailedLaunchLeavesItsIdleParent) {
  build();
  ASSERT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  LbConnInst* process = processes(bridge).at(0);
  bridge->pendingClients = 1;
  machine->pendingClients = 1;
  cluster->pendingClients.add(1);
  algorithm.told.clear();

  EXPECT_EQ(server->lbServerEndPendingLaunch(&sink, key, LB_E_SERVER_ENDED), HQ_OK);

  EXPECT_TRUE(processes(bridge).empty());
  EXPECT_EQ(bridge->processCount.get(), 0);
  EXPECT_EQ(bridge->state, LB_INST_IDLE);
  EXPECT_EQ(bridge->pendingClients, 0);
  EXPECT_EQ(machine->pendingClients, 0);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(cluster->runningServersLocal.get(), 0);
  EXPECT_EQ(registered(key), nullptr);
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{12, bridge, u""}}));
  (void)process;
}

TEST_F(PendingLaunchTest, AnUnknownUuidIsLoggedAndAnswered0) {
  build();
  placeOne(bridge);
  EXPECT_EQ(server->lbServerEndPendingLaunch(&sink, key, HQ_E_TIMEOUT), HQ_OK);
  EXPECT_EQ(bridge->pendingClients, 1);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_INSTANCE_UUID),
            (std::vector<Logged>{{LOG_ERROR, u" 44332211-6655-8877-99AA-BBCCDDEEFF01"}}));
}

// A grid job that never ran: the hatcher left the node it was submitted for under the UUID. The
// node's instance lets go of the client and of what its algorithm counted for the launch; a grid
// node stays in service (its running processes still take clients), another instance fails.
TEST_F(PendingLaunchTest, AGridJobThatNeverRanEndsOnItsNode) {
  for (uint8_t gridNode : {1, 0}) {
    SCOPED_TRACE(int(gridNode));
    algorithm.told.clear();
    build(LB_PEER_OBJECT_HATCHER, {}, LB_INST_RUNNING);
    cluster->definition->gridLaunch = 1;
    peer->grid = gridNode;
    placeOne(bridge);
    LbUuidText uuid = lbUuidText(key);
    ASSERT_EQ(kernel.hqNamedValueSet(uuid.units, uint32_t(kGuidTextLength), 0, HQ_NV_TEXT, u"M1", 4, 0, 0), HQ_OK);

    EXPECT_EQ(server->lbServerEndPendingLaunch(&sink, key, LB_E_SERVER_UNAVAILABLE), HQ_OK);

    EXPECT_EQ(bridge->state, gridNode ? LB_INST_RUNNING : LB_INST_FAILED);
    EXPECT_EQ(bridge->pendingClients, 0);
    EXPECT_EQ(machine->pendingClients, 0);
    EXPECT_EQ(cluster->pendingClients.get(), 0);
    EXPECT_EQ(algorithm.told, (std::vector<Told>{{12, bridge, u""}}));
    uint64_t size = 0;
    EXPECT_EQ(kernel.hqNamedValueGet(uuid.units, uint32_t(kGuidTextLength), HQ_NV_TEXT, nullptr, &size),
              HQ_E_VALUE_NOT_FOUND);
  }
  EXPECT_TRUE(messages(runtimeLogger, LB_MSG_INSTANCE_UUID).empty());
}

TEST_F(PendingLaunchTest, MultiBridgeServersAndServerClustersAreLeftAlone) {
  for (bool multiBridgeServer : {true, false}) {
    SCOPED_TRACE(multiBridgeServer);
    algorithm.told.clear();
    if (multiBridgeServer)
      build(LB_PEER_OBJECT_HATCHER, {9001}, LB_INST_STARTING);
    else
      build(LB_PEER_OBJECT_SERVER, {}, LB_INST_STARTING);
    placeOne(bridge);
    EXPECT_EQ(server->lbServerEndPendingLaunch(&sink, nullptr, LB_E_SERVER_UNAVAILABLE), HQ_OK);
    EXPECT_EQ(bridge->state, LB_INST_STARTING);
    EXPECT_EQ(bridge->pendingClients, 1);
    EXPECT_EQ(cluster->timedOutClients.get(), 0);
    EXPECT_TRUE(algorithm.told.empty());
  }
}

}  // namespace
}  // namespace hq::testing
