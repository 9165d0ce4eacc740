// The Connect Back handler: who may claim a launch (the proof), hellos in pieces and out of
// bounds, ids nobody launched, the host a server reports, and the completion of a launch nobody
// waits for (the launcher woken once, ServerStart once, the connection kept for notices).
#include "hatcher/core/connect_back/tests/callback_fixture.h"

#include <cstring>

#include "platform/rux/wire/opening_bytes.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::testing {
namespace {

class ConnectBackAccept : public ConnectBackFixture {};

TEST_F(ConnectBackAccept, RefusesWhoeverClaimsALaunchWithoutItsProof) {
  ChildRec* child = addChild(&waiter);
  clientWaits(child, 1, 0);
  std::string wrong = proofBytes(child->proof);
  wrong[15] = char(wrong[15] ^ 1);
  struct Case {
    const char* what;
    std::string hello;
  } const cases[] = {
      {"plain hello naming the launch", le32(child->childId)},
      {"versioned hello with a zero proof",
       helloBytes(1, 0, child->childId, std::string(16, '\0'))},
      {"versioned hello, proof one bit off", helloBytes(1, 0, child->childId, wrong)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    textLogger.records.clear();
    EXPECT_EQ(offer(c.hello), SHTC_E_CB_PROOF);
    EXPECT_TRUE(loggedText(u"192.0.2.7", LOG_WARN)) << "the peer is named";
  }
  // Nothing was done for the launch: the client still waits, nothing reached the claimant.
  EXPECT_EQ(conversation.finalStatus, 0u);
  EXPECT_EQ(conversation.handOverState, 0u);
  EXPECT_TRUE(back.sent.empty());
  EXPECT_EQ(waiter.posts, 0);
  EXPECT_EQ(child->waitingConnectionId, client.id);
  EXPECT_EQ(serverStarts, 0);
}

TEST_F(ConnectBackAccept, UnknownIdsAndPorts) {
  struct Case {
    const char* what;
    std::string hello;
    std::vector<uint32_t> kinds;
    Status status;
    uint32_t logged;  // 0: nothing logged
  } const cases[] = {
      {"plain, port shared with Bridge",
       le32(777),
       {HQ_PROTO_BRIDGE, HQ_PROTO_CONNECT_BACK},
       HQ_E_NO_MORE,
       0},
      {"plain, Connect Back only",
       le32(777),
       {HQ_PROTO_CONNECT_BACK},
       SHTC_MSG_CB_CONNECTION_FAILED,
       SHTC_MSG_CB_CONNECTION_FAILED},
      {"versioned, shared port",
       helloBytes(1, 0, 777, std::string(16, 'p')),
       {HQ_PROTO_BRIDGE, HQ_PROTO_CONNECT_BACK},
       SHTC_MSG_CB_CONNECTION_FAILED,
       SHTC_MSG_CB_CONNECTION_FAILED},
      {"port without Connect Back",
       le32(777),
       {HQ_PROTO_BRIDGE},
       SHTC_E_CONNECTION_SETUP,
       SHTC_E_CONNECTION_SETUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    textLogger.records.clear();
    EXPECT_EQ(offer(c.hello, c.kinds), c.status);
    EXPECT_FALSE(taken());
    EXPECT_EQ(textLogger.records.empty(), c.logged == 0);
  }
  EXPECT_TRUE(loggedText(u"Rux Launched Server", LOG_ERROR));
}

TEST_F(ConnectBackAccept, HelloInPiecesThenDoneAndAHugeHostRefused) {
  ChildRec* child = addChild(&waiter);
  const std::u16string host = u"server.example";
  const std::string hello = helloBytes(1, 0, child->childId, proofBytes(child->proof), &host);
  for (size_t cut : {size_t(3), size_t(10), size_t(20), hello.size() - 1}) {
    EXPECT_EQ(offer(hello.substr(0, cut)), HQ_OK);
    EXPECT_FALSE(taken()) << "waits for more at " << cut;
  }
  EXPECT_EQ(waiter.posts, 0);
  EXPECT_EQ(offer(std::string("\x82\x01\x00", 3) + le32(child->childId) + le32(0x7FFFFFFF)),
            SHTC_E_CB_HELLO);
  EXPECT_EQ(waiter.posts, 0);
  EXPECT_EQ(offer(hello), HQ_OK);
  EXPECT_TRUE(taken());
  ASSERT_NE(child->executionHost, nullptr);
  EXPECT_EQ(std::u16string(child->executionHost, child->executionHostLength), host);
  EXPECT_EQ(service.hostReports, 1);
  EXPECT_EQ(waiter.posts, 1);
  EXPECT_EQ(waiter.code, HQ_OK);
}

// Nobody waits for an older server: ServerStart fires and the launcher is woken exactly once; the
// connection is kept. The proof was good for that one hello: the same hello again (a replay) is
// refused and logged, and changes nothing.
TEST_F(ConnectBackAccept, NobodyWaitsCompletesOnceAndAReplayedHelloIsRefused) {
  ChildRec* child = addChild(&waiter);
  const std::u16string first = u"first.example", second = u"second.example";
  ASSERT_EQ(offer(helloBytes(1, 3, child->childId, proofBytes(child->proof), &first)), HQ_OK);
  EXPECT_TRUE(taken());
  EXPECT_EQ(back.mode, HQ_CONV_MODE_CONNECT_BACK);
  EXPECT_NE(back.record, nullptr);
  EXPECT_EQ(child->callbackConnection, &back);
  EXPECT_EQ(child->protocolMinor, 3);
  EXPECT_EQ(std::u16string(logical.lastAccessStatus), u"Success");

  CbConnection again(42);
  listener.connections[again.id] = &again;
  offered = helloBytes(1, 3, child->childId, proofBytes(child->proof), &second);
  info = ListenerAcceptInfo{};
  info.data = reinterpret_cast<const uint8_t*>(offered.data());
  info.count = uint32_t(offered.size());
  info.protocols[HQ_PROTO_CONNECT_BACK] = 1;
  info.connection = &again;
  info.release = [](ListenerAcceptInfo*) {};
  again.acceptInfo = &info;
  textLogger.records.clear();
  EXPECT_EQ(shtcCallbackAccept(&binding, &again), SHTC_E_CB_PROOF);
  EXPECT_TRUE(loggedText(u"192.0.2.7", LOG_WARN)) << "the peer is named";
  EXPECT_EQ(std::u16string(child->executionHost, child->executionHostLength), first);
  EXPECT_EQ(child->callbackConnection, &back);
  EXPECT_EQ(waiter.posts, 1);
  EXPECT_EQ(serverStarts, 1);
  EXPECT_EQ(child->startEventSent, 1);
  listener.connections.erase(again.id);
}

TEST_F(ConnectBackAccept, ConfigurationRefreshedSinceTheLaunch) {
  ChildRec* child = addChild(&waiter);
  state.generation.store(2);
  EXPECT_EQ(offer(helloBytes(1, 0, child->childId, proofBytes(child->proof))),
            SHTC_E_SERVER_UNKNOWN);
  EXPECT_EQ(waiter.posts, 1);
  EXPECT_EQ(waiter.code, SHTC_E_SERVER_UNKNOWN);
  EXPECT_EQ(serverStarts, 0);
}

// A version-2 server's registration holds no thread for its welcome: the hatcher's opening and
// hello go out on the connection, which waits under the answer deadline; the welcome is gathered
// as it comes, and only a whole one takes the socket out of the listener as a stream (one that
// cannot be taken fails the completion, and the launcher is not told it started). A server that
// goes or stays silent instead is ended without a stream.
TEST_F(ConnectBackAccept, VersionTwoRegistrationAwaitsItsWelcomeOnReadiness) {
  std::vector<uint8_t> welcome;  // an opening and a whole frame, as far as the wait looks
  ASSERT_EQ(wire::writeOpeningHello(wire::Hello{}, &welcome), HQ_OK);
  const std::string whole(welcome.begin(), welcome.end());
  struct Case {
    const char* what;
    std::string input;
    bool abort;
    int streams;
  } const cases[] = {
      {"welcome in two parts", whole, false, 1},
      {"server that closes", "", false, 0},
      {"deadline or reset", "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    back.closed = false;
    back.refs = 1;
    back.sent.clear();
    listener.streamsAsked = 0;
    ChildRec* child = addChild(&waiter);
    EXPECT_EQ(offer(helloBytes(2, 0, child->childId, proofBytes(child->proof))), HQ_OK);
    std::vector<uint8_t> sent(back.sent.begin(), back.sent.end());
    EXPECT_EQ(wire::openingFrameMissing(sent), 0u);
    EXPECT_EQ(std::memcmp(sent.data(), wire::kOpeningMark, sizeof wire::kOpeningMark), 0);
    EXPECT_EQ(back.answerTimeoutMs, HQ_LISTENER_READ_TIMEOUT_MS);
    ASSERT_NE(back.record, nullptr);
    back.peerOpen = !c.input.empty();
    back.input = c.input.substr(0, c.input.size() / 2);
    if (back.peerOpen) {
      report();
      EXPECT_EQ(listener.streamsAsked, 0) << "half a welcome went on";
      back.input += c.input.substr(c.input.size() / 2);
    }
    report(c.abort);
    EXPECT_EQ(listener.streamsAsked, c.streams);
    EXPECT_EQ(back.record, nullptr);
    if (!c.abort) EXPECT_EQ(back.answerTimeoutMs, 0u);
    EXPECT_TRUE(back.closed);
    EXPECT_EQ(waiter.posts, 0);
  }
}

}  // namespace
}  // namespace hq::testing
