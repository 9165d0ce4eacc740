// The life of a port's listening socket beyond one listener: the carry window that keeps a port's
// socket across its listener's re-creation (clients wait instead of being refused), and the
// per-port bound on connections held at once.
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

constexpr uint8_t kOperatorOnly[HQ_LISTEN_PROTOCOL_COUNT] = {0, 0, 0, 0, 1, 0};
constexpr uint8_t kBridgeOnly[HQ_LISTEN_PROTOCOL_COUNT] = {0, 1, 0, 0, 0, 0};

Listener* create(ListenerService* service, const char16_t* host, uint16_t port,
                 const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]) {
  uint32_t error = 0;
  Listener* listener =
      service->createListener(host, uint32_t(std::char_traits<char16_t>::length(host)), port,
                              HQ_LISTEN_PROTOCOL_COUNT, protocols, 0, &error);
  EXPECT_NE(listener, nullptr) << "system error " << error;
  return listener;
}

struct CarryCase {
  const char* name;
  bool systemChosen;  // made for port 0 (the system's choice), as the Connect Back port is
};

class CarryTest : public ListenerTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(CarryTest, ClientWaitsWhileThePortIsCarriedAndIsServedByTheListenerThatTakesItBack) {
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t port = 0;
  if (!GetParam().systemChosen) {
    Listener* probe = create(service_, u"127.0.0.1", 0, kBridgeOnly);
    port = probe->boundPort();
    probe->destroy();
  }
  // Made first for a protocol nobody serves: the listener that takes the socket back serves the
  // protocols it names itself.
  Listener* before = create(service_, u"127.0.0.1", port, kBridgeOnly);
  ASSERT_EQ(before->start(0, 0), HQ_OK);
  uint16_t bound = before->boundPort();

  service_->beginCarry();
  before->destroy();
  Client waiting;
  ASSERT_EQ(waiting.connectTo("127.0.0.1", bound), 0);
  ASSERT_TRUE(waiting.sendAll(framed("kept")));
  Listener* after = create(service_, u"127.0.0.1", port, kOperatorOnly);
  ASSERT_EQ(after->boundPort(), bound);
  ASSERT_EQ(after->start(0, 0), HQ_OK);
  service_->endCarry();

  EXPECT_EQ(waiting.receive(7), "OK:kept");
  Client later;
  ASSERT_EQ(later.connectTo("127.0.0.1", bound), 0);
  ASSERT_TRUE(later.sendAll(framed("later")));
  EXPECT_EQ(later.receive(8), "OK:later");
  after->destroy();
  EXPECT_EQ(Client().connectTo("127.0.0.1", bound), ECONNREFUSED);
}

INSTANTIATE_TEST_SUITE_P(Ports, CarryTest,
                         ::testing::Values(CarryCase{"FixedPort", false},
                                           CarryCase{"SystemChosenPort", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerTest, SocketNotTakenBackClosesAtTheEndOfTheCarry) {
  Listener* listener = create(service_, u"127.0.0.1", 0, kOperatorOnly);
  ASSERT_EQ(listener->start(0, 0), HQ_OK);
  uint16_t port = listener->boundPort();
  service_->beginCarry();
  listener->destroy();
  EXPECT_EQ(Client().connectTo("127.0.0.1", port), 0);
  service_->endCarry();
  EXPECT_EQ(Client().connectTo("127.0.0.1", port), ECONNREFUSED);
}

TEST_F(ListenerTest, CarriedPortAskedForAnotherAddressIsBoundAfresh) {
  Listener* probe = create(service_, u"127.0.0.1", 0, kOperatorOnly);
  uint16_t port = probe->boundPort();
  probe->destroy();
  Listener* loopback = create(service_, u"127.0.0.1", port, kOperatorOnly);
  ASSERT_EQ(loopback->start(0, 0), HQ_OK);

  service_->beginCarry();
  loopback->destroy();
  Listener* every = create(service_, u"", port, kOperatorOnly);
  service_->endCarry();
  ASSERT_NE(every, nullptr);
  EXPECT_EQ(every->boundPort(), port);
  every->destroy();
}

// A service whose ports hold two connections at once.
class PortCapTest : public ListenerTest {
 protected:
  PortCapTest() { kernelOptions_ = {"LISTENER.PORTCONNECTIONS=2"}; }
};

TEST_F(PortCapTest, ClientBeyondTheCapIsClosedInOrderAndAPlaceFreedIsTakenAgain) {
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &port);
  ASSERT_NE(listener, nullptr);
  Client first, second;
  for (Client* client : {&first, &second}) {
    ASSERT_EQ(client->connectTo("127.0.0.1", port), 0);
    ASSERT_TRUE(client->sendAll(framed("in")));
    ASSERT_EQ(client->receive(5), "OK:in");
  }

  Client third;
  ASSERT_EQ(third.connectTo("127.0.0.1", port), 0);
  char byte;
  EXPECT_EQ(::recv(third.fd(), &byte, 1, 0), 0) << "an orderly close, not a reset";

  first.reset();
  // The place comes back when the listener closes the first connection's socket, just after
  // the conversation's end: a client may be closed once more before that.
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.ends == 1; }));
  bool served = false;
  for (auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !served && std::chrono::steady_clock::now() < guard;) {
    Client fourth;
    ASSERT_EQ(fourth.connectTo("127.0.0.1", port), 0);
    served = fourth.sendAll(framed("back")) && fourth.receive(7) == "OK:back";
  }
  EXPECT_TRUE(served);
  listener->destroy();
}

}  // namespace
}  // namespace hq::test
