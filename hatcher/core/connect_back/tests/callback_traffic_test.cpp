// A kept Connect Back connection: client notices reach the load-balancing record (a long name cut
// to 299 units without losing step, notices that came with the hello), the server's end when the
// connection goes (it leaves the table), an abort, and an abort racing the child's own end: the
// connection is let go of exactly once.
#include <thread>

#include "hatcher/core/connect_back/tests/callback_fixture.h"

namespace hq::testing {
namespace {

// The notices the load-balancing record is told, in order.
class NoticeLb final : public LbServerEntries {
 public:
  Status lbServerRedirectClient(StatusSink*, const char16_t*, uint32_t, LbClientWait*, LbRedirectAnswer*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status lbServerAddProcess(StatusSink*, const uint8_t*) override { return HQ_OK; }
  Status lbServerClientDisconnect(StatusSink*, const uint8_t*) override { return HQ_OK; }
  Status lbServerAddClient(StatusSink*, const char16_t* name, uint32_t length,
                           const uint8_t*) override {
    calls.push_back("add " + std::to_string(length) + " " + char(name[0]));
    return HQ_OK;
  }
  Status lbServerRemoveClient(StatusSink*, const char16_t* name, uint32_t length,
                              const uint8_t*) override {
    calls.push_back("remove " + std::to_string(length) + " " + char(name[0]));
    return HQ_OK;
  }
  Status lbServerReportData(StatusSink*, const uint8_t*, const TypedValue* value) override {
    calls.push_back("data " + std::to_string(value->kind) + " " + std::to_string(value->value.i32));
    return HQ_OK;
  }
  Status lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) override { return HQ_OK; }
  Status lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) override {
    return HQ_OK;
  }
  Status lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status) override { return HQ_OK; }
  std::vector<std::string> calls;
};

std::string notice(uint8_t kind, uint32_t value, size_t units = 0, char first = 'a') {
  std::string bytes = std::string(1, char(kind)) + le32(value);
  for (size_t i = 0; i < units; ++i) bytes += std::string{i == 0 ? first : 'z', '\0'};
  return bytes;
}

class ConnectBackTraffic : public ConnectBackFixture {
 protected:
  void SetUp() override {
    ConnectBackFixture::SetUp();
    logical.isLoadBalanced = 1;
    def.lbServer = &lb;
  }
  void TearDown() override {
    def.lbServer = nullptr;
    ConnectBackFixture::TearDown();
  }
  // A kept connection of an older server nobody waited for; early: bytes sent with the hello.
  ChildRec* connectBack(const std::string& early = "") {
    ChildRec* child = addChild(nullptr);
    EXPECT_EQ(offer(helloBytes(1, 0, child->childId, proofBytes(child->proof)) + early), HQ_OK);
    EXPECT_NE(back.record, nullptr);
    return child;
  }
  void dataReady() {
    ListenerEvent event;
    event.connectionId = back.id;
    shtcCallbackDataReady(&listener, &event);
  }
  NoticeLb lb;
};

TEST_F(ConnectBackTraffic, NoticesReachTheBalancerAndStayInStep) {
  connectBack(notice(SHTC_CB_SERVER_DATA, 3));
  back.input = notice(SHTC_CB_CLIENT_ENTER, 500, 500, 'b') + notice(SHTC_CB_SERVER_DATA, 7) +
               notice(9, 2, 2, 'c');
  dataReady();
  EXPECT_EQ(lb.calls,
            (std::vector<std::string>{"data 2 3", "add 299 b", "data 2 7", "remove 2 c"}));
  EXPECT_EQ(back.rearms, 1);
  EXPECT_FALSE(back.closed);
}

TEST_F(ConnectBackTraffic, ANameInPiecesIsReadAcrossReports) {
  connectBack();
  const std::string whole =
      notice(SHTC_CB_CLIENT_ENTER, 400, 400, 'd') + notice(SHTC_CB_SERVER_DATA, 1);
  for (size_t at = 0; at < whole.size(); at += 100) {
    back.input = whole.substr(at, 100);
    dataReady();
  }
  EXPECT_EQ(lb.calls, (std::vector<std::string>{"add 299 d", "data 2 1"}));
}

TEST_F(ConnectBackTraffic, ServerGoneLeavesTheTable) {
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "peer closed");
    back.closed = false;
    back.refs = 1;
    back.record = nullptr;
    textLogger.records.clear();
    connectBack();
    ASSERT_EQ(tableCount(), 1u);
    ListenerEvent event;
    event.connectionId = back.id;
    if (abort)
      shtcCallbackAbort(&listener, &event, nullptr);
    else
      dataReady();  // nothing to read: the server closed
    EXPECT_TRUE(back.closed);
    EXPECT_EQ(back.refs, 0);
    EXPECT_EQ(tableCount(), 0u);
    EXPECT_TRUE(loggedText(u"alice", LOG_INFO)) << "the end names the server's user";
  }
}

// The child's own end (the ended-child worker) and an abort come at once: whoever is first lets
// go of the connection, the other does nothing, and the record ends once.
TEST_F(ConnectBackTraffic, AbortRacingTheChildsEnd) {
  for (int round = 0; round < 100; ++round) {
    back.closed = false;
    back.refs = 1;
    back.record = nullptr;
    ChildRec* child = connectBack();
    uint32_t childId = child->childId;
    std::thread worker([&] {
      MapNode* node = shtcChildFind(&state, childId, HQ_MAP_HOLD_EX);
      if (!node) return;
      auto* ended = static_cast<ChildRec*>(node->value);
      if (state.launchedServers->hqMapRemove(HQ_MAP_TAKE_OUT | HQ_MAP_REMOVE_UNHOLD, node) ==
          HQ_OK) {
        ended->tableNode = nullptr;
        ended->free(ended);
      }
    });
    ListenerEvent event;
    event.connectionId = back.id;
    shtcCallbackAbort(&listener, &event, nullptr);
    worker.join();
    ASSERT_EQ(back.refs, 0);
    ASSERT_EQ(tableCount(), 0u);
  }
}

}  // namespace
}  // namespace hq::testing
