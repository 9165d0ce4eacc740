// A connection's first message: a Bridge request is gathered on readiness, so half-sent requests
// hold no callback thread; a peer that does not send its first message whole by its deadline is
// closed; a request over the input limit gets the Bridge refusal; a full Connect Back port makes
// room for a newcomer by closing the oldest connection that has not said who it is.
#include <thread>

#include "platform/extensions/hqruxsam/tests/bridge_request_bytes.h"
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

// A Bridge handler whose findServer refuses every request: the client gets the refusal answer.
Status refuseEveryServer(BridgeConversation*, StatusSink*) { return HQ_E_INVALID_ARG; }

struct RefusingBridge {
  ProtocolBinding binding;
  ListenerService* service;
};

Status refusingAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* bridge = reinterpret_cast<RefusingBridge*>(binding);
  if (Status status = bridge->service->readRequest(connection)) return status;
  connection->bridge->findServer = refuseEveryServer;
  return HQ_OK;
}

// The first bytes of a Bridge refusal with this status.
std::string refusalHead(Status status) {
  return std::string{0x15, char(status >> 24), char(status >> 16), char(status >> 8),
                     char(status)};
}

// True when the peer closed the connection in order; false on a reset or the client's guard.
bool closedInOrder(Client& client) {
  char byte;
  return ::recv(client.fd(), &byte, 1, 0) == 0;
}

class FirstMessageTest : public ListenerTest {
 protected:
  void SetUp() override {
    ListenerTest::SetUp();
    bridge_.binding.handler = refusingAccept;
    bridge_.service = service_;
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_BRIDGE, &bridge_.binding), HQ_OK);
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_CONNECT_BACK, &echo_.binding), HQ_OK);
  }
  void TearDown() override {
    for (Listener* listener : listeners_) listener->destroy();
    ListenerTest::TearDown();
  }
  uint16_t port(uint32_t kind) {
    uint16_t bound = 0;
    Listener* listener = listen(u"127.0.0.1", {kind}, &bound);
    EXPECT_NE(listener, nullptr);
    if (listener) listeners_.push_back(listener);
    return bound;
  }

  RefusingBridge bridge_{};
  std::vector<Listener*> listeners_;
};

TEST_F(FirstMessageTest, HalfSentBridgeRequestsHoldNoCallbackThread) {
  uint16_t bridgePort = port(HQ_PROTO_BRIDGE);
  const std::string request = requestV2(bodyV2(0, {}, false), false);
  std::vector<Client> halves(16);
  for (Client& half : halves) {
    ASSERT_EQ(half.connectTo("127.0.0.1", bridgePort), 0);
    ASSERT_TRUE(half.sendAll(request.substr(0, request.size() / 2)));
  }
  // Each whole request is answered while the halves wait: none of them holds a thread.
  for (int i = 0; i < 8; ++i) {
    Client whole;
    ASSERT_EQ(whole.connectTo("127.0.0.1", bridgePort), 0);
    ASSERT_TRUE(whole.sendAll(request));
    EXPECT_EQ(whole.receive(5), refusalHead(HQ_E_INVALID_ARG));
  }
  // A half that comes whole later is answered too.
  ASSERT_TRUE(halves[0].sendAll(request.substr(request.size() / 2)));
  EXPECT_EQ(halves[0].receive(5), refusalHead(HQ_E_INVALID_ARG));
}

TEST_F(FirstMessageTest, ABridgeRequestOverTheInputLimitGetsTheRefusal) {
  uint16_t bridgePort = port(HQ_PROTO_BRIDGE);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", bridgePort), 0);
  std::string header = requestV2("", false);
  header[8] = char(0xFF);  // a body of 65 535 bytes (little-endian): 12 more than the limit
  header[9] = char(0xFF);
  ASSERT_TRUE(client.sendAll(header + std::string(1000, 'x')));
  EXPECT_EQ(client.receive(6), refusalHead(HQ_E_INPUT_TOO_LONG) + '\0');
  EXPECT_TRUE(closedInOrder(client));
}

class FirstMessageDeadlineTest : public FirstMessageTest {
 protected:
  FirstMessageDeadlineTest() { kernelOptions_ = {"LISTENER.FIRSTMESSAGETIMEOUT=1"}; }
};

TEST_F(FirstMessageDeadlineTest, APeerWhoseFirstMessageDoesNotComeWholeIsClosedAtItsDeadline) {
  const std::string request = requestV2(bodyV2(0, {}, false), false);
  const struct {
    const char* name;
    uint32_t kind;
    std::string sent;
  } kCases[] = {
      {"silent", HQ_PROTO_OPERATOR, ""},
      {"partial Connect Back hello", HQ_PROTO_CONNECT_BACK, "\x82\x02"},
      {"half a Bridge request", HQ_PROTO_BRIDGE, request.substr(0, 10)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_EQ(client.connectTo("127.0.0.1", port(c.kind)), 0);
    ASSERT_TRUE(client.sendAll(c.sent));
    EXPECT_TRUE(closedInOrder(client));
  }
  // A first message that came in time is not cut off afterwards: once a silent peer that came
  // later was closed, the served one's deadline has passed too.
  const uint16_t operatorPort = port(HQ_PROTO_OPERATOR);
  Client served;
  ASSERT_EQ(served.connectTo("127.0.0.1", operatorPort), 0);
  ASSERT_TRUE(served.sendAll(framed("in")));
  ASSERT_EQ(served.receive(5), "OK:in");
  Client later;
  ASSERT_EQ(later.connectTo("127.0.0.1", operatorPort), 0);
  EXPECT_TRUE(closedInOrder(later));
  ASSERT_TRUE(served.sendAll("again"));
  EXPECT_EQ(served.receive(5), "again");
}

class ConnectBackBoundTest : public FirstMessageTest {
 protected:
  ConnectBackBoundTest() { kernelOptions_ = {"LISTENER.CONNECTBACKCONNECTIONS=3"}; }
};

TEST_F(ConnectBackBoundTest, AFullPortClosesTheOldestUnknownPeerForANewcomerAndRefusesWhenAllAreKnown) {
  uint16_t connectBack = port(HQ_PROTO_CONNECT_BACK);
  std::vector<Client> silent(3);
  for (Client& client : silent) ASSERT_EQ(client.connectTo("127.0.0.1", connectBack), 0);
  std::vector<Client> known(3);
  for (size_t i = 0; i < known.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(known[i].connectTo("127.0.0.1", connectBack), 0);
    ASSERT_TRUE(known[i].sendAll(framed("id")));
    EXPECT_EQ(known[i].receive(5), "OK:id");
    EXPECT_TRUE(closedInOrder(silent[i])) << "the oldest silent one made room";
  }
  Client refused;
  ASSERT_EQ(refused.connectTo("127.0.0.1", connectBack), 0);
  EXPECT_TRUE(closedInOrder(refused));
  ASSERT_TRUE(known[0].sendAll("still"));
  EXPECT_EQ(known[0].receive(5), "still");
}

}  // namespace
}  // namespace hq::test
