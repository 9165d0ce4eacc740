// A launched process joins load balancing: in a hatchers' cluster as a process instance of its
// own, in a cluster of servers as the instance itself; repeated, failed, MultiBridge and stopped
// cases change nothing.
#include "balancer/model/reports/tests/process_fixture.h"

namespace hq::testing {
namespace {

using ProcessAddTest = ProcessReportTest;

// build() without arguments gives a hatcher's peer and an idle Bridge instance, so the add has to
// create a process instance under the Bridge instance instead of using that one directly.
TEST_F(ProcessAddTest, InAHatchersClusterTheProcessGetsARunningProcessInstanceWithOnePendingClient) {
  build();
  EXPECT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);

  // The size is asserted before added[0] is read, so a missing process ends the test instead of
  // indexing an empty vector.
  std::vector<LbConnInst*> added = processes(bridge);
  ASSERT_EQ(added.size(), 1u);
  LbConnInst* process = added[0];
  // The id joins the endpoint, host and machine names with the UUID text. The first three UUID
  // groups print their bytes in reverse: 11 22 33 44 becomes 44332211, 55 66 becomes 6655 and 77
  // 88 becomes 8877. The remaining bytes keep their order.
  EXPECT_EQ(lbTerminatedText(process->id), u"S1.BR_!H1_@m1_#44332211-6655-8877-99AA-BBCCDDEEFF01");
  EXPECT_EQ(process->parent, bridge);
  EXPECT_EQ(process->state, LB_INST_RUNNING);
  EXPECT_EQ(process->pendingClients, 1);
  EXPECT_EQ(bridge->state, LB_INST_RUNNING);
  EXPECT_EQ(bridge->processCount.get(), 1);
  EXPECT_EQ(registered(key), process);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_EQ(cluster->runningServersLocal.get(), 1);
  // The whole vector is compared, so a second notification, or one about the Bridge instance,
  // would fail here.
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{16, process, u""}}));
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PROCESS_ADDED),
            (std::vector<Logged>{{LOG_DEBUG, u" S1.BR m1 8591"}}));
}

TEST_F(ProcessAddTest, InAClusterOfServersTheInstanceItselfRunsTheProcess) {
  build(LB_PEER_OBJECT_SERVER);
  EXPECT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  EXPECT_TRUE(processes(bridge).empty());
  EXPECT_EQ(bridge->state, LB_INST_RUNNING);
  // The instance takes the raw 16 key bytes as its own UUID, and the map then leads from the key
  // to that same instance.
  EXPECT_EQ(std::memcmp(bridge->uuid, key, 16), 0);
  EXPECT_EQ(registered(key), bridge);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  // The code told here is 19, where the hatchers' cluster is told 16.
  EXPECT_EQ(toldCodes(), std::vector<uint32_t>{19});
}

TEST_F(ProcessAddTest, AKnownUuidChangesNothingAndAnswers0) {
  build();
  ASSERT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  // What the first add told is dropped, so the empty check below speaks for the repeated add
  // alone.
  algorithm.told.clear();
  EXPECT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  EXPECT_EQ(processes(bridge).size(), 1u);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_TRUE(algorithm.told.empty());
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PROCESS_ADD), (std::vector<Logged>{{LOG_ERROR, u" S1"}}));
}

// The answer is HQ_OK even though nothing was added, so the skip shows only in the unchanged
// state, map and count and in the log.
TEST_F(ProcessAddTest, AFailedInstanceIsSkippedWithItsMessage) {
  build(LB_PEER_OBJECT_HATCHER, {}, LB_INST_FAILED);
  EXPECT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
  EXPECT_EQ(bridge->state, LB_INST_FAILED);
  EXPECT_TRUE(processes(bridge).empty());
  EXPECT_EQ(registered(key), nullptr);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(logged(u"Process add request for connection S1.BR (m1:8591) is being skipped due to previous server failure."), 1);
}

TEST_F(ProcessAddTest, AMultiBridgeServerIsAnsweredWithTheMessageIdAndKeepsNothing) {
  // One endpoint on port 9001 is enough to make S1 a MultiBridge server.
  build(LB_PEER_OBJECT_HATCHER, {9001});
  EXPECT_EQ(server->lbServerAddProcess(&sink, key), LB_MSG_PROCESS_ADD);
  EXPECT_EQ(registered(key), nullptr);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PROCESS_ADD_HOST), (std::vector<Logged>{{LOG_ERROR, u" S1 S1"}}));
}

TEST_F(ProcessAddTest, AProcessorThatIsNotRunningRefusesWithItsState) {
  build();
  // States 2, stopped and stopping each have their own status, while 7 falls to the general
  // LB_E_STATE_OTHER. The same key can serve all four rows because a refused add registers
  // nothing.
  const struct {
    uint32_t state;
    Status expected;
  } cases[] = {{2, LB_E_STATE_2}, {LB_STATE_STOPPED, LB_E_STATE_STOPPED},
               {LB_STATE_STOPPING, LB_E_STATE_STOPPING}, {7, LB_E_STATE_OTHER}};
  for (const auto& c : cases) {
    processor.state = c.state;
    EXPECT_EQ(server->lbServerAddProcess(&sink, key), c.expected) << c.state;
  }
  // Checked once after the loop, which covers all four refusals together.
  EXPECT_TRUE(processes(bridge).empty());
  EXPECT_EQ(registered(key), nullptr);
}

}  // namespace
}  // namespace hq::testing
