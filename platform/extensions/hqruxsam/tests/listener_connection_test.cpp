// Real TCP clients against listeners of the service: accept, reassembly, data reports, the ends
// of a conversation, several ports, the port's life, many clients and the input bound.
#include <algorithm>
#include <thread>

#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/tests/flood_conversation.h"
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

// One address pair: the host the listener is created on, and the address a client dials. The
// latter is also the text the recorder must hold as the peer's address.
struct LoopbackCase {
  const char16_t* host;
  const char* client;
};

class LoopbackTest : public ListenerTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(LoopbackTest, PortZeroListenerHandsTheReassembledRequestToItsHandler) {
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(GetParam().host, {HQ_PROTO_OPERATOR}, &port);
  ASSERT_NE(listener, nullptr);
  EXPECT_NE(port, 0);

  Client client;
  ASSERT_EQ(client.connectTo(GetParam().client, port), 0);
  // The request comes in three pieces: the handler first waits for its length, then reads the
  // rest of the body from the connection.
  std::string request = framed(std::string(3000, 'x') + "end");
  ASSERT_TRUE(client.sendAll(request.substr(0, 2)));
  // The first two bytes must be offered by themselves. Without this wait TCP could deliver the
  // pieces together and nothing would be reassembled.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.accepts >= 1; }));
  ASSERT_TRUE(client.sendAll(request.substr(2, 1000)));
  // The first piece has only two bytes, so an offer of four or more proves that the second piece
  // arrived and was joined to it.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.largestOffer >= 4; }));
  ASSERT_TRUE(client.sendAll(request.substr(1002)));
  // The echo puts "OK:" before the body: 3 + 3000 + 3 = 3006 bytes.
  EXPECT_EQ(client.receive(3006), "OK:" + std::string(3000, 'x') + "end");

  // The note is made on a listener thread, so the test waits for it before it reads the recorded
  // port and peer.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.taken == 1; }));
  EXPECT_EQ(recorder_.ports.at(0), port);
  // Copying unit by unit into a narrow string keeps the text, as a numeric address has only ASCII
  // characters.
  std::string peer(recorder_.peers.at(0).begin(), recorder_.peers.at(0).end());
  EXPECT_EQ(peer, GetParam().client);
  listener->destroy();
}

INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackTest,
                         ::testing::Values(LoopbackCase{u"127.0.0.1", "127.0.0.1"},
                                           LoopbackCase{u"::1", "::1"},
                                           LoopbackCase{u"", "127.0.0.1"}));

// Gives each test its own echo listener on a loopback port that the system picks.
class ConversationTest : public ListenerTest {
 protected:
  void SetUp() override {
    ListenerTest::SetUp();
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
    listener_ = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &port_);
    ASSERT_NE(listener_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so there may be no listener. It goes
    // first, while what the base fixture set up still stands.
    if (listener_) listener_->destroy();
    ListenerTest::TearDown();
  }
  // Leaves the client in a conversation that was taken and answered, so what it sends next comes
  // as data reports and no longer as an accept. A failed assertion here returns from this helper
  // only.
  void openConversation(Client& client) {
    ASSERT_EQ(client.connectTo("127.0.0.1", port_), 0);
    ASSERT_TRUE(client.sendAll(framed("hi")));
    ASSERT_EQ(client.receive(5), "OK:hi");
  }

  Listener* listener_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(ConversationTest, DataReportsFollowTheAcceptAndAnOrderlyCloseEndsWithoutAbort) {
  Client client;
  openConversation(client);
  ASSERT_TRUE(client.sendAll("first"));
  // Waiting for this echo keeps the two sends apart, so they cannot merge into one report.
  EXPECT_EQ(client.receive(5), "first");
  ASSERT_TRUE(client.sendAll("second"));
  EXPECT_EQ(client.receive(6), "second");
  // Only the sending direction is closed; the client can still read and so sees the listener's own
  // end below.
  client.shutdownSending();

  // The end of the record is the last event of a conversation. Once it is counted, the data and
  // the abort count are final, and a late abort cannot slip past the check for zero.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.ends == 1; }));
  EXPECT_TRUE(client.sawEnd());
  // The "hi" of the request is absent: it belonged to the accept, not to a data report.
  EXPECT_EQ(recorder_.data, "firstsecond");
  EXPECT_EQ(recorder_.aborts, 0);
}

TEST_F(ConversationTest, PeerResetIsReportedAsAbortThenTheRecordIsDestroyed) {
  Client client;
  openConversation(client);
  client.reset();
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.ends == 1; }));
  EXPECT_EQ(recorder_.aborts, 1);
}

TEST_F(ConversationTest, ManyConcurrentClientsEachGetTheirOwnAnswers) {
  constexpr int kClients = 48;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      Client client;
      // A client that fails returns early and is simply not counted, so the total checked after
      // the joins falls short.
      if (client.connectTo("127.0.0.1", port_) != 0) return;
      std::string body = "client-" + std::to_string(i);
      if (!client.sendAll(framed(body))) return;
      if (client.receive(3 + body.size()) != "OK:" + body) return;
      // A block of one letter shows up bytes from another conversation: client 30 sends 'e', as 30
      // % 26 = 4. Clients 26 apart share a letter, but their request bodies still differ.
      std::string more = std::string(10000, char('a' + i % 26));
      if (!client.sendAll(more) || client.receive(more.size()) != more) return;
      good++;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kClients);
  // Each client has read its whole answer before it goes. A socket closed with unread input would
  // send a reset, which would count as an abort.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.ends == kClients; }));
  EXPECT_EQ(recorder_.aborts, 0);
}

TEST_F(ConversationTest, ClientIsAnsweredWhileEveryOtherCallbackThreadWaitsInAHandler) {
  // Handlers waiting for the rest of their requests hold all the callback threads but one; the
  // threads also take turns at waiting for readiness, and one must still come to the next client.
  const std::string late = framed("complete-later"), answer = "OK:complete-later";
  std::vector<Client> waiting(kCallbackThreads - 1);
  // One at a time, so that each is answered by the thread its readiness woke.
  for (size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_EQ(waiting[i].connectTo("127.0.0.1", port_), 0);
    // Eight bytes are enough for the handler to learn the length and then block reading the body.
    // With fewer than the length needs it would return and free its thread.
    ASSERT_TRUE(waiting[i].sendAll(late.substr(0, 8)));
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.accepts == int(i + 1); }));
  }

  Client client;
  // Only the one thread left over can serve this client, while the others are still blocked.
  openConversation(client);
  for (Client& other : waiting) {
    // The rest of the request frees the blocked handler, which must still answer in full: 3 + 14 =
    // 17 bytes.
    ASSERT_TRUE(other.sendAll(late.substr(8)));
    EXPECT_EQ(other.receive(answer.size()), answer);
  }
}

TEST_F(ConversationTest, FoundConnectionIsHeldAndAnEndedOneIsNotFound) {
  Client client;
  openConversation(client);
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.taken == 1; }));
  // Connection ids start at 1 in a new service.
  ListenerConnection* connection = service_->findConnection(HQ_CONN_FIND_HELD, 1);
  ASSERT_NE(connection, nullptr);
  // This ends the find, not the reference it gave: the connection may be used until release()
  // below, and not after it.
  service_->releaseFound(connection);
  EXPECT_EQ(connection->localPort, port_);
  client.shutdownSending();
  // The find's reference keeps the record until it is released: the echo has seen the end and
  // let go of its own references.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.peerEnds == 1; }));
  // The peer's end was handled, yet the record lives on, because the reference from the find is
  // the last one.
  EXPECT_EQ(recorder_.ends, 0);
  connection->release();
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.ends == 1; }));
  EXPECT_EQ(service_->findConnection(HQ_CONN_FIND_HELD, 1), nullptr);
}

// Answers from the port it serves, so two listeners can be told apart.
Status portAnswer(ProtocolBinding*, ListenerConnection* connection) {
  ListenerAcceptInfo* info = connection->acceptInfo;
  // A listener on port 40123 that serves the protocol gives "port 40123 uuid 1"; to_string prints
  // the table's byte as a number, not as a character.
  std::string answer = "port " + std::to_string(info->port) + " uuid " +
                       std::to_string(info->protocols[HQ_PROTO_UUID]);
  // Queued before the refusal, so the client must get the whole text and only then the end.
  connection->send(answer.data(), answer.size(), 0);
  return HQ_E_INVALID_ARG;  // refused after answering: the listener ends the connection
}

TEST_F(ListenerTest, TwoListenersHandEachConnectionToTheirOwnProtocol) {
  ProtocolBinding uuid{portAnswer, nullptr};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &uuid), HQ_OK);
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t uuidPort = 0, echoPort = 0;
  Listener* first = listen(u"127.0.0.1", {HQ_PROTO_UUID}, &uuidPort);
  Listener* second = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &echoPort);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(uuidPort, echoPort);

  Client a, b;
  ASSERT_EQ(a.connectTo("127.0.0.1", uuidPort), 0);
  ASSERT_EQ(b.connectTo("127.0.0.1", echoPort), 0);
  // The length is given because the bytes contain zeros; a plain literal would stop at the first
  // one.
  ASSERT_TRUE(a.sendAll(std::string("\x00\x01\x00\x01\x00\x00\x00", 7)));
  ASSERT_TRUE(b.sendAll(framed("two")));
  std::string expected = "port " + std::to_string(uuidPort) + " uuid 1";
  EXPECT_EQ(a.receive(expected.size()), expected);
  EXPECT_TRUE(a.sawEnd());
  EXPECT_EQ(b.receive(6), "OK:two");
  // The handler is called with the address of the local binding, so the listeners must go before
  // it leaves scope.
  first->destroy();
  second->destroy();
}

TEST_F(ListenerTest, PortRefusesConnectionsBeforeStartAndAfterDestroy) {
  // Only entry 1 is switched on; the initializer sets the rest to zero.
  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {0, 1};
  Listener* listener =
      service_->createListener(u"127.0.0.1", 9, 0, HQ_LISTEN_PROTOCOL_COUNT, protocols, 0, nullptr);
  ASSERT_NE(listener, nullptr);
  // The port is bound, and its number known, at creation. Clients are refused until start()
  // because nothing listens yet.
  uint16_t port = listener->boundPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(Client().connectTo("127.0.0.1", port), ECONNREFUSED);

  ASSERT_EQ(listener->start(0, 1), HQ_OK);
  // No handler is registered: the connect succeeds as soon as the port listens.
  EXPECT_EQ(Client().connectTo("127.0.0.1", port), 0);

  listener->destroy();
  // There is no wait here, so the port must be closed by the time destroy() returns.
  EXPECT_EQ(Client().connectTo("127.0.0.1", port), ECONNREFUSED);
}

TEST_F(ListenerTest, ConnectionsOutliveTheListenerThatAcceptedThem) {
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(client.sendAll(framed("a")));
  // The answer proves that the connection was accepted; before that it could still be in the
  // listening socket's queue and go down with it.
  ASSERT_EQ(client.receive(4), "OK:a");
  listener->destroy();
  ASSERT_TRUE(client.sendAll("still here"));
  EXPECT_EQ(client.receive(10), "still here");
}

TEST_F(ListenerTest, AnswerLargerThanTheSocketTakesReachesASlowReaderWholeBeforeTheEnd) {
  // Far more than the socket holds, in pieces sent as the connection has room, then a close.
  FloodBinding flood{{floodAccept, nullptr}, &recorder_, 32, 256 * 1024};
  // floodAccept casts this address back to the whole FloodBinding, which works because the binding
  // is its first member.
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &flood.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_UUID}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(client.sendAll("go"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the socket fill up
  std::string all = client.receive(32 * 256 * 1024);
  ASSERT_EQ(all.size(), 32u * 256u * 1024u);
  // One byte inside each piece shows its place: piece 27 must have 'B' (27 % 26 = 1) at offset 27
  // * 262144 + 1000 = 7078888. A lost or swapped piece would change the letter.
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(all[size_t(i) * 256 * 1024 + 1000], char('A' + i % 26)) << "piece " << i;
  // The close was asked for right after the last send, so it must not cut off bytes still queued.
  EXPECT_TRUE(client.sawEnd());
  listener->destroy();
}

// The first listener holds the port, either listening or only bound; the second then asks for the
// same port.
struct InUseCase {
  const char* name;
  bool firstStarted;
  const char16_t* firstHost;
  const char16_t* secondHost;
};

class AddressInUseTest : public ListenerTest, public ::testing::WithParamInterface<InUseCase> {};

TEST_P(AddressInUseTest, SecondListenerOnTheAddressReportsAddressInUse) {
  const InUseCase& c = GetParam();
  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {0, 1};
  auto length = [](const char16_t* text) {
    return uint32_t(std::char_traits<char16_t>::length(text));
  };
  Listener* first = service_->createListener(c.firstHost, length(c.firstHost), 0,
                                             HQ_LISTEN_PROTOCOL_COUNT, protocols, 0, nullptr);
  ASSERT_NE(first, nullptr);
  if (c.firstStarted) {
    ASSERT_EQ(first->start(0, 0), HQ_OK);
  }
  // Starts at zero, so the code checked below can only come from the failed creation.
  uint32_t error = 0;
  // The conflict must show at creation: this listener is never started.
  Listener* second = service_->createListener(c.secondHost, length(c.secondHost),
                                              first->boundPort(), HQ_LISTEN_PROTOCOL_COUNT,
                                              protocols, 0, &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, HQ_SYSERR_ADDRESS_IN_USE);
  first->destroy();
}

// The case names become part of the test names, so they must be unique and have only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, AddressInUseTest,
    ::testing::Values(InUseCase{"Listening", true, u"127.0.0.1", u"127.0.0.1"},
                      InUseCase{"BoundNotStarted", false, u"127.0.0.1", u"127.0.0.1"},
                      InUseCase{"AnyAddressHoldsThePort", false, u"", u"127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerTest, PortHeldByAnotherProgramReportsAddressInUse) {
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);

  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {0, 1};
  uint32_t error = 0;
  // The socket address holds the port in network byte order, the service takes it in host order.
  EXPECT_EQ(service_->createListener(u"127.0.0.1", 9, ntohs(address.sin_port),
                                     HQ_LISTEN_PROTOCOL_COUNT, protocols, 0, &error),
            nullptr);
  EXPECT_EQ(error, HQ_SYSERR_ADDRESS_IN_USE);
  ::close(other);
}

// A handler that never takes the connection: it keeps asking for more.
Status neverEnough(ProtocolBinding* binding, ListenerConnection* connection) {
  // The recorder comes through the binding's context, the second value in its initializer.
  auto* recorder = static_cast<Recorder*>(binding->context);
  uint32_t offered = connection->acceptInfo->count;
  recorder->note([&] {
    recorder->accepts++;
    if (offered > recorder->largestOffer) recorder->largestOffer = offered;
  });
  // Success with the connection left in the accept info means "not yet": the listener reads on and
  // offers again. Compare floodAccept, which clears that pointer to take it.
  return HQ_OK;
}

TEST_F(ListenerTest, InputBeyondTheLimitBeforeAnyProtocolTakesItEndsTheConnection) {
  ProtocolBinding greedy{neverEnough, &recorder_};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &greedy), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  // 200 KiB is well past the 64 KiB bound, so the largest offer must stop at exactly 65536 bytes.
  client.sendAll(std::string(200 * 1024, 'p'));  // may fail once the listener has closed
  EXPECT_TRUE(client.sawEnd());
  // Read under the recorder's lock: the client saw the end, but the handler's note is the
  // listener thread's.
  EXPECT_TRUE(recorder_.waitFor([&] { return recorder_.largestOffer == 64u * 1024u; }));
  listener->destroy();
}

TEST_F(ListenerTest, RegisterHandlerRefusesKindsOutsideTheTable) {
  // The count is one past the last valid kind.
  EXPECT_EQ(service_->registerHandler(HQ_LISTEN_PROTOCOL_COUNT, &echo_.binding), HQ_E_INVALID_ARG);
  // The kind is valid here, so the missing handler alone must cause the refusal.
  ProtocolBinding empty{};
  EXPECT_EQ(service_->registerHandler(HQ_PROTO_UUID, &empty), HQ_E_INVALID_ARG);
}

}  // namespace
}  // namespace hq::test
