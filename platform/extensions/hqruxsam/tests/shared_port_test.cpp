// One port carrying Bridge, Connect Back and Operator: each client reaches the protocol its
// first bytes name, a protocol that answers HQ_E_NO_MORE passes it on, and the Bridge request
// reader takes whole requests within the bound.
#include <algorithm>
#include <thread>

#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

// The close directly follows the send, so the test counts on queued bytes still going out: the
// client must read the whole answer and only then see the end.
void answerAndClose(ListenerConnection* connection, const std::string& answer) {
  connection->send(answer.data(), answer.size(), 0);
  connection->close();
}

// Takes the connection away from the listener without a record: the test protocols answer and
// close at once.
void take(ListenerConnection* connection) {
  // The connection is detached from the accept info before the info is released, the same order
  // echoAccept keeps. Callers must not use the info afterwards, so anything needed from its data
  // is copied first.
  ListenerAcceptInfo* info = connection->acceptInfo;
  info->connection = nullptr;
  info->release(info);
}

// Echoes the request's length and last three bytes, which shows that readRequest gathered every
// piece. A 12-byte header with a body of 5003 gives "bridge 5015 xyz". The tail needs a request of
// at least three bytes.
Status answerBridgeRequest(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* service = static_cast<ListenerService*>(binding->context);
  Status status = service->readRequest(connection);
  // On failure this handler sends nothing itself and hands the status back to the listener, as
  // with the length over the bound.
  if (status != HQ_OK) return status;
  std::string tail(reinterpret_cast<const char*>(connection->request) + connection->requestLength - 3, 3);
  answerAndClose(connection, "bridge " + std::to_string(connection->requestLength) + " " + tail);
  return HQ_OK;
}

Status connectBackAccept(ProtocolBinding*, ListenerConnection* connection) {
  ListenerAcceptInfo* info = connection->acceptInfo;
  // HQ_OK without taking the connection asks for another call with more bytes: 2a 00 alone waits
  // here until 00 00 follows.
  if (info->count < 4) return HQ_OK;
  // Tested before the number: 81 02 00 2a read as a little-endian integer is not 42 and would be
  // passed on.
  if (info->data[0] == 0x81 || info->data[0] == 0x82) {
    take(connection);
    answerAndClose(connection, "cb hello");
    return HQ_OK;
  }
  uint32_t child;
  std::memcpy(&child, info->data, 4);
  if (child != 42) return HQ_E_NO_MORE;  // not a launched server of ours: another protocol's bytes
  take(connection);
  answerAndClose(connection, "cb 42");
  return HQ_OK;
}

// Looks for no signature, only a line feed, so it can serve what connectBackAccept declines: 07 00
// 00 00 0a is child 7 there, and comes back from here as "op " plus the same five bytes.
Status operatorAccept(ProtocolBinding*, ListenerConnection* connection) {
  ListenerAcceptInfo* info = connection->acceptInfo;
  auto* end = info->data + info->count;
  if (std::find(info->data, end, '\n') == end) return HQ_OK;  // a line at a time
  // Copied before take releases the accept info the bytes are reached through.
  std::string line(info->data, end);
  take(connection);
  answerAndClose(connection, "op " + line);
  return HQ_OK;
}

// Byte 4 is the version, byte 6 the byte order, and bytes 8 to 11 the body length in that order:
// 5003 is 8b 13 00 00 little-endian and 00 00 13 8b big-endian.
std::string bridgeV2(bool littleEndian, const std::string& body) {
  std::string header = {char(0xB7), 'H', 'Q', 'B', 2, 0, char(littleEndian), 0, 0, 0, 0, 0};
  uint32_t length = uint32_t(body.size());
  for (int i = 0; i < 4; ++i)
    header[8 + i] = char(littleEndian ? length >> (8 * i) : length >> (8 * (3 - i)));
  return header + body;
}

// A version 1 packet has no length field; it is 33 bytes ending in a zero, so the expected answer
// holds a NUL and its string needs an explicit size.
std::string bridgeV1() {
  std::string packet(33, 'v');
  packet[0] = char(0xB7), packet[1] = 'H', packet[2] = 'Q', packet[3] = 'B', packet[4] = 1;
  packet[32] = 0;
  return packet;
}

struct SharedCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one after another
  std::string answer;               // then the connection ends
};

class SharedPortTest : public ListenerTest, public ::testing::WithParamInterface<SharedCase> {
 protected:
  void SetUp() override {
    // The base goes first because it loads service_, which bridge_ carries as its context.
    ListenerTest::SetUp();
    bridge_ = {answerBridgeRequest, service_};
    connectBack_ = {connectBackAccept, nullptr};
    operator_ = {operatorAccept, nullptr};
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_BRIDGE, &bridge_), HQ_OK);
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_CONNECT_BACK, &connectBack_), HQ_OK);
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &operator_), HQ_OK);
    listener_ = listen(u"127.0.0.1", {HQ_PROTO_BRIDGE, HQ_PROTO_CONNECT_BACK, HQ_PROTO_OPERATOR},
                       &port_);
    ASSERT_NE(listener_, nullptr);
  }
  void TearDown() override {
    // The listener goes before the base releases the service; it is null if listen failed.
    if (listener_) listener_->destroy();
    ListenerTest::TearDown();
  }

  ProtocolBinding bridge_{}, connectBack_{}, operator_{};
  Listener* listener_ = nullptr;
  uint16_t port_ = 0;
};

TEST_P(SharedPortTest, ClientReachesTheProtocolItsBytesName) {
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port_), 0);
  for (const std::string& piece : GetParam().pieces) {
    client.sendAll(piece);  // the listener may already have closed on an oversize request
    // The pause makes it likely that pieces arrive separately, since TCP keeps no boundaries
    // between sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(client.receive(GetParam().answer.size()), GetParam().answer);
  EXPECT_TRUE(client.sawEnd());
}

const std::string kBody = std::string(5000, 'b') + "xyz";
const std::string kV1 = bridgeV1();
// Keeps the eight bytes before the length and claims a big-endian 0xfffffff0 with no body, so the
// refusal must come from the header alone.
const std::string kHuge = bridgeV2(false, "").substr(0, 8) + std::string("\xff\xff\xff\xf0", 4);

INSTANTIATE_TEST_SUITE_P(
    Bytes, SharedPortTest,
    ::testing::Values(
        SharedCase{"BridgeLittleEndian", {bridgeV2(true, kBody)}, "bridge 5015 xyz"},
        SharedCase{"BridgeBigEndianInPieces",
                   {bridgeV2(false, kBody).substr(0, 3), bridgeV2(false, kBody).substr(3, 7),
                    bridgeV2(false, kBody).substr(10)},
                   "bridge 5015 xyz"},
        SharedCase{"BridgeOldFixedPacketInPieces", {kV1.substr(0, 20), kV1.substr(20)},
                   std::string("bridge 33 vv\0", 13)},
        SharedCase{"BridgeLengthOverTheBoundIsRefused", {kHuge},
                   std::string("\x15\x80\x3f\xcf\x61\x00", 6)},
        SharedCase{"ConnectBackVersionHello", {std::string("\x81\x02\x00\x2a\x00\x00\x00", 7)},
                   "cb hello"},
        SharedCase{"ConnectBackPlainHelloInPieces",
                   {std::string("\x2a\x00", 2), std::string("\x00\x00", 2)}, "cb 42"},
        SharedCase{"PlainHelloOfNoChildPassesToOperator", {std::string("\x07\x00\x00\x00\n", 5)},
                   std::string("op \x07\x00\x00\x00\n", 8)},
        SharedCase{"OperatorLine", {"pass", "word\r\n"}, "op password\r\n"},
        SharedCase{"TelnetCommandFirst", {"\xff\xfd\x01\n"}, "op \xff\xfd\x01\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hq::test
