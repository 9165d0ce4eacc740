// A running process registers itself: a Bridge server's process is added without a pending client
// and brings at most one client; a MultiBridge server's process names its instance by port and
// brings its clients but those the instance already ignores.
#include "balancer/model/reports/tests/process_fixture.h"

namespace hq::testing {
namespace {

class RegisterProcessTest : public ProcessReportTest {
 protected:
  // A client the instance keeps aside (one load balancing did not place).
  void ignore(LbConnInst* instance, std::u16string_view client) {
    Status status = HQ_OK;
    // The entry's key is the client's text with its length in bytes, so "kept aside" takes 20; the
    // entry carries no value.
    ASSERT_NE(instance->ignoredClients->hqMapInsert(0, 0, nullptr, nullptr, client.data(),
                                                     uint32_t(client.size() * 2), &status),
              nullptr);
  }
};

// A Bridge registration's client count, and the clients the process instance then has.
struct BridgeCase {
  int32_t clients;
  // Equals clients up to 1 and stays at 1 beyond that.
  int32_t current;
};

// Joins the process fixture with the parameter, so each BridgeCase runs as a test of its own on a
// freshly built cluster.
class BridgeRegistrationTest : public RegisterProcessTest, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(BridgeRegistrationTest, BringsAtMostOneClientAndNoPendingOne) {
  build();
  EXPECT_EQ(server->lbServerRegisterProcess(&sink, key, 0, GetParam().clients), HQ_OK);
  std::vector<LbConnInst*> added = processes(bridge);
  ASSERT_EQ(added.size(), 1u);
  // Unlike an add, which leaves one client pending on the new process, a registration leaves none,
  // here or in the cluster's count.
  EXPECT_EQ(added[0]->pendingClients, 0);
  EXPECT_EQ(added[0]->currentClients, GetParam().current);
  EXPECT_EQ(added[0]->state, LB_INST_RUNNING);
  EXPECT_EQ(bridge->state, LB_INST_RUNNING);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  // The searched text stops after the port, so whatever the message says next is not checked.
  EXPECT_EQ(logged(u"Registered process for connection S1.BR_!H1_@m1 (m1:8591"), 1);
}

// Covers no client, exactly the limit, and a count above it: 3 reported clients become 1.
INSTANTIATE_TEST_SUITE_P(Clients, BridgeRegistrationTest,
                         ::testing::Values(BridgeCase{0, 0}, BridgeCase{1, 1}, BridgeCase{3, 1}));

TEST_F(RegisterProcessTest, ARegisteredUuidIsIgnored) {
  build();
  ASSERT_EQ(server->lbServerRegisterProcess(&sink, key, 0, 0), HQ_OK);
  // The repeat reports one client where the first reported none. The count staying at 0 shows that
  // the second report is dropped, not merged into the first.
  EXPECT_EQ(server->lbServerRegisterProcess(&sink, key, 0, 1), HQ_OK);
  EXPECT_EQ(processes(bridge).size(), 1u);
  EXPECT_EQ(processes(bridge)[0]->currentClients, 0);
  EXPECT_EQ(logged(u"The server process 44332211-6655-8877-99AA-BBCCDDEEFF01 is already registered with load "
                   u"balancing.  The register request will be ignored."),
            1);
}

TEST_F(RegisterProcessTest, AMultiBridgeProcessRunsTheInstanceOfItsPortAndAddsTheClientsNotIgnored) {
  build(LB_PEER_OBJECT_HATCHER, {9001, 9002});
  server->idleTimeoutMs = 60000;
  // Port 9002 is the second MultiBridge endpoint, hence index 1; the instance at index 0 must stay
  // idle.
  LbConnInst* instance = multiBridge[1]->localInstance;
  ignore(instance, u"kept aside");
  EXPECT_EQ(server->lbServerRegisterProcess(&sink, key, 9002, 3), HQ_OK);

  EXPECT_EQ(registered(key), instance);
  EXPECT_EQ(instance->state, LB_INST_RUNNING);
  // Three clients are reported and one is already ignored by the instance, so 3 - 1 = 2 are added.
  EXPECT_EQ(instance->currentClients, 2);
  // The server's idle timeout of 60000 counts from the start of the instance.
  EXPECT_EQ(instance->idleDeadline, instance->startedAt + 60000);
  EXPECT_EQ(multiBridge[0]->localInstance->state, LB_INST_IDLE);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_EQ(cluster->runningServersLocal.get(), 1);
  // The codes come in order: 10 once, then 6 twice, matching the two clients added.
  EXPECT_EQ(toldCodes(), (std::vector<uint32_t>{10, 6, 6}));
  // Set to 1 beforehand, so the 0 checked below must have come from the event.
  uint32_t code = 1;
  EXPECT_EQ(processor.timerWakeEvent->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, 0u);
}

TEST_F(RegisterProcessTest, AMultiBridgeProcessWithoutAKnownPortIsRefused) {
  build(LB_PEER_OBJECT_HATCHER, {9001});
  // Port 0 means that no port was given, while 9005 is given but belongs to no endpoint. Both get
  // the same status, and neither registers the key or counts a running server.
  EXPECT_EQ(server->lbServerRegisterProcess(&sink, key, 0, 1), HQ_E_INVALID_ARG);
  EXPECT_EQ(server->lbServerRegisterProcess(&sink, key, 9005, 1), HQ_E_INVALID_ARG);
  EXPECT_EQ(registered(key), nullptr);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  // Expected once over both calls, since only the first came without a port.
  EXPECT_EQ(logged(u"The server process 44332211-6655-8877-99AA-BBCCDDEEFF01 must be registered with a port, and "
                   u"none was given.  The register request will be ignored."),
            1);
  // Also expected once, so the two refusals do not both log this text.
  EXPECT_EQ(logged(u"The server process 44332211-6655-8877-99AA-BBCCDDEEFF01 could not be registered with load "
                   u"balancing."),
            1);
}

}  // namespace
}  // namespace hq::testing
