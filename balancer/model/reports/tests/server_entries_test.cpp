// A server left without a Bridge endpoint, or without its own instance of it, refuses every report
// of the core.
#include <gtest/gtest.h>

#include "balancer/model/tests/construction_fixture.h"

namespace hq::testing {
namespace {

class ServerEntriesTest : public LbModelTest {
 protected:
  // Every entry's answer, in the order of the core's table.
  std::vector<Status> answers(LbServer* server) {
    const uint8_t key[16] = {1};
    LbRedirectAnswer answer;
    answer.port = 9;
    std::vector<Status> out;
    out.push_back(server->lbServerRedirectClient(&sink, nullptr, 0, nullptr, &answer));
    EXPECT_EQ(answer.serverIdLength, 0u);
    EXPECT_EQ(answer.port, 0u);
    out.push_back(server->lbServerAddProcess(&sink, key));
    out.push_back(server->lbServerClientDisconnect(&sink, key));
    out.push_back(server->lbServerAddClient(&sink, u"c", 1, key));
    out.push_back(server->lbServerRemoveClient(&sink, u"c", 1, key));
    out.push_back(server->lbServerReportData(&sink, key, nullptr));
    out.push_back(server->lbServerPendingStop(&sink, key, nullptr));
    out.push_back(server->lbServerRegisterProcess(&sink, key, 8000, 1));
    out.push_back(server->lbServerEndPendingLaunch(&sink, nullptr, HQ_E_TIMEOUT));
    return out;
  }
};

TEST_F(ServerEntriesTest, AServerWithoutBridgeEndpointRefusesEveryEntry) {
  LbServer* server = model().server(model().cluster(u"C1"), u"S1");
  EXPECT_EQ(answers(server), std::vector<Status>(9, HQ_E_INVALID_ARG));
}

TEST_F(ServerEntriesTest, AServerWithoutItsOwnBridgeInstanceRefusesEveryEntry) {
  LbServer* server = model().server(model().cluster(u"C1"), u"S1");
  model().endpoint(server, u"S1.BR", LB_ENDPOINT_BRIDGE, 8591);
  EXPECT_EQ(answers(server), std::vector<Status>(9, HQ_E_INVALID_ARG));
}

}  // namespace
}  // namespace hq::testing
