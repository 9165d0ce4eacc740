// The hand-over of a waiting client to its launched server: which versions fit, the request
// forwarded as received, the answer byte, the transfer record with the client's early bytes (a
// version-2 server's registration opening after it), the client's part ended without a refusal;
// the refusals the client hears otherwise; the server's version recorded so that the next newer
// request is refused at once; a server that ends first.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/connect_back/tests/callback_fixture.h"
#include "platform/rux/wire/opening_bytes.h"

namespace hq::testing {
namespace {

class ConnectBackHandOver : public ConnectBackFixture {
 protected:
  // The transfer record the server gets: u32 total, u32 count 0, 64 zero bytes, the rest.
  static std::string transfer(const std::string& rest) {
    return le32(uint32_t(72 + rest.size())) + le32(0) + std::string(64, '\0') + rest;
  }
  std::string packet() const {
    return std::string(reinterpret_cast<const char*>(request), sizeof request);
  }
};

TEST_F(ConnectBackHandOver, VersionsAnswersAndTheTransfer) {
  struct Case {
    const char* what;
    uint8_t server[2], client[2];
    std::string answer;  // what the server sends after the request
    Status clientGets;   // the conversation's final status
    bool forwarded;      // the request reached the server
    bool handedOver;
  } const cases[] = {
      {"old server, old client", {1, 0}, {1, 5}, std::string(1, '\0'), HQ_E_CLOSED, true, true},
      {"new server, older client", {2, 2}, {2, 1}, std::string(1, '\0'), HQ_E_CLOSED, true, true},
      {"new server, same client", {2, 1}, {2, 1}, std::string(1, '\0'), HQ_E_CLOSED, true, true},
      {"old server, new client", {1, 9}, {2, 0}, "", HQ_E_CONNECTBACK_118, false, false},
      {"new server, newer client", {2, 1}, {2, 2}, "", HQ_E_CONNECTBACK_118, false, false},
      {"server refuses", {1, 0}, {1, 0}, std::string(1, '\x05'), HQ_E_CONNECTBACK_119, true, false},
      {"server closes without an answer", {1, 0}, {1, 0}, "", SHTC_E_CB_REPLY, true, false},
  };
  listener.clientInput = "early";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingEvent waiter;
    ChildRec* child = addChild(&waiter);
    clientWaits(child, c.client[0], c.client[1]);
    conversation.finalStatus = 0;
    conversation.handOverState = 0;
    if (conversation.replySink) conversation.replySink->release();
    conversation.replySink = nullptr;
    def.versionKnown.value.store(0);
    back.sent.clear();
    back.input = c.answer;
    back.closed = false;
    back.refs = 1;
    client.refs = 1;
    EXPECT_EQ(offer(helloBytes(c.server[0], c.server[1], child->childId, proofBytes(child->proof))),
              HQ_OK);
    if (c.forwarded) {
      EXPECT_EQ(back.answerTimeoutMs, HQ_LISTENER_READ_TIMEOUT_MS) << "the answer has a deadline";
      EXPECT_EQ(conversation.finalStatus, 0u) << "nothing is decided before the answer";
      report();
    }
    EXPECT_EQ(conversation.finalStatus, c.clientGets);
    EXPECT_EQ(conversation.handOverState, c.handedOver ? 2u : 0u);
    std::string expected = c.forwarded ? packet() : "";
    if (c.handedOver) expected += transfer("early");
    if (c.handedOver && c.server[0] >= 2) {
      // The registration's opening and hello follow; its welcome is awaited until the deadline.
      ASSERT_GT(back.sent.size(), expected.size());
      std::vector<uint8_t> opening(back.sent.begin() + long(expected.size()), back.sent.end());
      EXPECT_EQ(wire::openingFrameMissing(opening), 0u);
      back.sent.resize(expected.size());
      report(true);
    }
    EXPECT_EQ(back.sent, expected);
    EXPECT_EQ(child->waitingConnectionId, 0u);
    EXPECT_EQ(child->clientConversation, nullptr);
    EXPECT_EQ(client.refs, 1) << "the client's connection is held only while handed over";
    if (c.handedOver && c.server[0] < 2) {
      EXPECT_EQ(waiter.posts, 1);
      EXPECT_TRUE(back.closed) << "not a cluster member: the Connect Back connection is not kept";
    }
    if (c.clientGets == HQ_E_CONNECTBACK_118) {
      EXPECT_EQ(def.versionKnown.value.load(), 1u);
      EXPECT_EQ(def.serverVersion[0], c.server[0]);
      EXPECT_EQ(def.serverVersion[1], c.server[1]);
      EXPECT_EQ(conversation.serverVersion, c.server[0] << 8 | c.server[1]);
      EXPECT_TRUE(back.closed);
    }
    if (!c.handedOver) {
      EXPECT_NE(conversation.replySink, nullptr) << "the client hears why";
    }
    EXPECT_TRUE(back.closed) << "the server has its client, or its refusal ended the connection";
    EXPECT_EQ(back.record, nullptr) << "no wait is left behind";
    state.launchedServers->hqMapClear();
  }
}

// Once a server was found too old for a version-2 client, the next version-2 request for it is
// refused by the server lookup at once.
TEST_F(ConnectBackHandOver, TooOldServerRefusesTheNextNewerRequestAtOnce) {
  ChildRec* child = addChild(&waiter);
  clientWaits(child, 2, 0);
  ASSERT_EQ(offer(helloBytes(1, 0, child->childId, proofBytes(child->proof))), HQ_OK);
  ASSERT_EQ(conversation.finalStatus, HQ_E_CONNECTBACK_118);

  ListenPort port{};
  port.port = 8591;
  port.servers = &def;
  def.listenPort = &port;
  BridgeConversation next;
  next.fail = recordFail;
  next.connection = &client;
  next.state = &state;
  next.generation = state.generation.load();
  next.server = &def;
  next.versionMajor = 2;
  EXPECT_EQ(shtcBridgeFindServer(&next, nullptr), HQ_E_BRIDGE_14A);
  next.versionMajor = 1;
  next.server = &def;
  EXPECT_EQ(shtcBridgeFindServer(&next, nullptr), HQ_OK);
  def.listenPort = nullptr;  // the port lives in this test only
}

// The client's end ended the wait while its request went to the server: the server answered 0,
// but gets no transfer record, since the listener has refused the client meanwhile.
TEST_F(ConnectBackHandOver, AWaitThatEndedBeforeTheRecordSendsNone) {
  ChildRec* child = addChild(&waiter);
  clientWaits(child, 1, 0);
  back.input = std::string(1, '\0');
  EXPECT_EQ(offer(helloBytes(1, 0, child->childId, proofBytes(child->proof))), HQ_OK);
  conversation.finalStatus = HQ_E_CLOSED;
  report();
  EXPECT_TRUE(back.closed);
  EXPECT_EQ(back.sent, packet());
  EXPECT_EQ(conversation.handOverState, 0u);
  EXPECT_EQ(client.refs, 1);
}

TEST_F(ConnectBackHandOver, ClientGoneOrForwardFails) {
  ChildRec* child = addChild(&waiter);
  clientWaits(child, 1, 0);
  client.close();
  EXPECT_EQ(offer(helloBytes(1, 0, child->childId, proofBytes(child->proof))), SHTC_E_CB_NO_CLIENT);
  EXPECT_TRUE(back.sent.empty());
  EXPECT_EQ(child->waitingConnectionId, 0u);
}

// The answer is a readiness event with a deadline, never a wait: a server that has not answered
// yet leaves the wait as it was, and one that answers late, never (the listener's deadline, or a
// reset, reaches the abort entry) or ends meanwhile settles the client exactly once.
TEST_F(ConnectBackHandOver, TheAnswerComesOnReadinessOrNotAtAll) {
  struct Case {
    const char* what;
    bool abort;         // the listener's deadline passed (or the server reset the connection)
    bool serverEnds;    // the server ended while its answer was awaited
    Status clientGets;  // the conversation's final status
  } const cases[] = {
      {"late answer", false, false, HQ_E_CLOSED},
      {"no answer by the deadline", true, false, SHTC_E_CB_REPLY},
      // What it wrote before it ended is its answer.
      {"server ends after answering", false, true, HQ_E_CLOSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingEvent waiter;
    ChildRec* child = addChild(&waiter);
    clientWaits(child, 1, 0);
    conversation.finalStatus = 0;
    conversation.handOverState = 0;
    back.sent.clear();
    back.closed = false;
    back.refs = 1;
    client.refs = 1;
    back.input.clear();
    back.peerOpen = true;
    ASSERT_EQ(offer(helloBytes(1, 0, child->childId, proofBytes(child->proof))), HQ_OK);
    report();  // a report that finds nothing yet (half an answer is none)
    EXPECT_NE(back.record, nullptr) << "still awaited";
    EXPECT_FALSE(back.closed);
    EXPECT_EQ(conversation.finalStatus, 0u);
    EXPECT_EQ(client.refs, 1) << "the client is named by id, not held, while the answer is awaited";
    if (c.serverEnds) state.launchedServers->hqMapClear();
    back.input = std::string(1, '\0');
    report(c.abort);
    EXPECT_EQ(conversation.finalStatus, c.clientGets);
    EXPECT_TRUE(back.closed);
    EXPECT_EQ(back.record, nullptr);
    EXPECT_EQ(client.refs, 1);
    state.launchedServers->hqMapClear();
  }
  back.peerOpen = false;
}

// A server that ends before it connected back: its client is refused at once.
TEST_F(ConnectBackHandOver, ServerThatEndsFirstRefusesItsClient) {
  ChildRec* child = addChild(nullptr);
  clientWaits(child, 1, 0);
  state.launchedServers->hqMapClear();
  EXPECT_EQ(conversation.finalStatus, HQ_E_SERVER_ENDED);
  EXPECT_EQ(client.refs, 1);
}

}  // namespace
}  // namespace hq::testing
