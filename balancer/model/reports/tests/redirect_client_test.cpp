// The redirect of a server's new client: placed on its cluster through the placement, counted as
// waiting meanwhile (on a child peer only locally), a placement that timed out counted too.
#include <gtest/gtest.h>

#include <string>

#include "balancer/model/reports/tests/client_accounting_fixture.h"

namespace hq::testing {
namespace {

// The waiting counts are raised only while a placement runs, so they are sampled from inside the
// algorithm's choice and kept in members for the test to check afterwards.
class RedirectClientTest : public ClientAccountingTest {
 protected:
  void SetUp() override {
    ClientAccountingTest::SetUp();
    cluster->timeoutMs = 1000;
    algorithm.choose = [this](LbCluster*, LbListNode* candidates, LbConnInst** chosen) {
      seenWaiting = cluster->waitingClients.get();
      seenWaitingLocal = cluster->waitingClientsLocal.get();
      // The count adds up over calls; a test that redirects more than once would see the sum.
      for (LbListNode* node = candidates; node; node = node->next) ++seenCandidates;
      *chosen = bridge;
      return chooseStatus;
    };
  }

  Status chooseStatus = HQ_OK;
  // Starting at -1 tells a choice that was never asked apart from one that saw a count of 0.
  int64_t seenWaiting = -1;
  int64_t seenWaitingLocal = -1;
  int seenCandidates = 0;
};

// Builds the string from pointer and length, so the comparison does not depend on a terminator in
// the answer.
std::u16string text(const char16_t* units, uint32_t length) { return std::u16string(units, length); }

TEST_F(RedirectClientTest, AClientIsPlacedAndWaitsMeanwhile) {
  LbRedirectAnswer answer;
  ASSERT_EQ(server->lbServerRedirectClient(&sink, nullptr, 0, nullptr, &answer), HQ_OK);
  EXPECT_EQ(text(answer.serverId, answer.serverIdLength), u"S1");
  EXPECT_EQ(text(answer.host, answer.hostLength), u"h1");
  EXPECT_EQ(answer.port, 8591u);
  EXPECT_EQ(seenCandidates, 1);
  // Both counts go from 0 to 1 during the choice and are back at 0 after the call, when the client
  // is instead pending on the chosen instance.
  EXPECT_EQ(seenWaiting, 1);
  EXPECT_EQ(seenWaitingLocal, 1);
  EXPECT_EQ(cluster->waitingClients.get(), 0);
  EXPECT_EQ(cluster->waitingClientsLocal.get(), 0);
  EXPECT_EQ(bridge->pendingClients, 1);
}

TEST_F(RedirectClientTest, TheRequestsResourceReachesAChoiceByRequest) {
  algorithm.flags |= LBALG_CHOOSE_BY_REQUEST;
  LbRedirectAnswer answer;
  ASSERT_EQ(server->lbServerRedirectClient(&sink, u"R1", 2, nullptr, &answer), HQ_OK);
  // The second request names no resource, and the recorded "(none)" shows that the choice was
  // still asked.
  ASSERT_EQ(server->lbServerRedirectClient(&sink, nullptr, 0, nullptr, &answer), HQ_OK);
  EXPECT_EQ(algorithm.asked, (std::vector<std::u16string>{u"R1", u"(none)"}));
}

TEST_F(RedirectClientTest, ARefusedRedirectLeavesTheWaitingCountsAlone) {
  processor.state = LB_STATE_STOPPING;
  // Unequal starting values other than 0 make a stray decrement, a reset or a mix-up of the two
  // counts visible.
  cluster->waitingClients.init(2);
  cluster->waitingClientsLocal.init(3);
  LbRedirectAnswer answer;
  // A leftover port shows that the answer is cleared even when the redirect is refused.
  answer.port = 7;
  EXPECT_EQ(server->lbServerRedirectClient(&sink, nullptr, 0, nullptr, &answer), LB_E_STATE_STOPPING);
  EXPECT_EQ(answer.port, 0u);
  EXPECT_EQ(seenCandidates, 0);
  EXPECT_EQ(cluster->waitingClients.get(), 2);
  EXPECT_EQ(cluster->waitingClientsLocal.get(), 3);
}

TEST_F(RedirectClientTest, AClientNobodyCouldTakeCountsAsTimedOut) {
  // Only LB_E_SERVER_UNAVAILABLE adds to the timed out count; a stopping processor gives 0. Both
  // must still take the client out of the waiting counts.
  for (Status status : {LB_E_SERVER_UNAVAILABLE, LB_E_STATE_STOPPING}) {
    chooseStatus = status;
    // Reset in each round, since the first status leaves the count at 1.
    cluster->timedOutClientsLocal.init();
    LbRedirectAnswer answer;
    EXPECT_EQ(server->lbServerRedirectClient(&sink, nullptr, 0, nullptr, &answer), status);
    EXPECT_EQ(answer.serverIdLength, 0u);
    EXPECT_EQ(cluster->timedOutClientsLocal.get(), status == LB_E_SERVER_UNAVAILABLE ? 1 : 0);
    EXPECT_EQ(cluster->waitingClients.get(), 0);
    EXPECT_EQ(cluster->waitingClientsLocal.get(), 0);
  }
}

TEST_F(RedirectClientTest, AChildPeersClientWaitsOnlyHere) {
  // A parent peer makes this a child. The cluster's count starts at 4 and must end at 4, while the
  // local count must return to 0.
  cluster->parentPeer = model().peer(cluster, model().machine(u"h2"), model().host(u"HT2", u"Hatcher 2", machine));
  cluster->waitingClients.init(4);
  LbRedirectAnswer answer;
  // Until the peers' messages exist a child has no host to offer.
  EXPECT_EQ(server->lbServerRedirectClient(&sink, nullptr, 0, nullptr, &answer), LB_E_NO_HOST_FOR_REQUEST);
  cluster->parentPeer = nullptr;
  EXPECT_EQ(cluster->waitingClients.get(), 4);
  EXPECT_EQ(cluster->waitingClientsLocal.get(), 0);
}

}  // namespace
}  // namespace hq::testing
