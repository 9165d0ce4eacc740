// A process is about to stop: its instance is cleared at once in a hatchers' cluster, while an
// abandoned process and a cluster of servers only log.
#include "balancer/model/reports/tests/process_fixture.h"

namespace hq::testing {
namespace {

class PendingStopTest : public ProcessReportTest {
 protected:
  // The launched process of the key, with two clients.
  LbConnInst* launched() {
    EXPECT_EQ(server->lbServerAddProcess(&sink, key), HQ_OK);
    LbConnInst* process = registered(key);
    process->currentClients = 2;
    algorithm.told.clear();
    return process;
  }
};

TEST_F(PendingStopTest, TheProcessInstanceIsCleared) {
  build();
  LbConnInst* process = launched();
  EXPECT_EQ(server->lbServerPendingStop(&sink, key, nullptr), HQ_OK);
  EXPECT_EQ(process->state, LB_INST_IDLE);
  EXPECT_EQ(process->currentClients, 0);
  EXPECT_EQ(algorithm.told, (std::vector<Told>{{LB_OP_CLEAR, bridge, u""}}));
}

TEST_F(PendingStopTest, AnAbandonedProcessOnlyLogs) {
  build();
  LbConnInst* process = launched();
  process->abandoned.value.store(1);
  EXPECT_EQ(server->lbServerPendingStop(&sink, key, nullptr), HQ_OK);
  EXPECT_EQ(process->state, LB_INST_RUNNING);
  EXPECT_EQ(process->currentClients, 2);
  EXPECT_TRUE(algorithm.told.empty());
  EXPECT_EQ(logged(u"Load balancing is ignoring pending stop update for instance "
                   u"S1.BR_!H1_@m1_#44332211-6655-8877-99AA-BBCCDDEEFF01 as it has already been marked abandoned."),
            1);
}

TEST_F(PendingStopTest, AServerPeerOnlyLogs) {
  build(LB_PEER_OBJECT_SERVER);
  LbConnInst* instance = launched();
  EXPECT_EQ(server->lbServerPendingStop(&sink, key, nullptr), HQ_OK);
  EXPECT_EQ(instance->state, LB_INST_RUNNING);
  EXPECT_EQ(instance->currentClients, 2);
  EXPECT_EQ(logged(u"Load balancing is ignoring pending stop update for this server peer"), 1);
}

TEST_F(PendingStopTest, AnUnknownUuidIsAnswered0) {
  build();
  EXPECT_EQ(server->lbServerPendingStop(&sink, key, nullptr), HQ_OK);
  EXPECT_TRUE(algorithm.told.empty());
}

}  // namespace
}  // namespace hq::testing
