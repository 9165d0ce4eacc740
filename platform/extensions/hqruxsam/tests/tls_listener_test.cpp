// TLS in the listener: a connection that opens with a handshake is served encrypted and its
// protocols are told apart on the decrypted bytes, beside clear clients on the same port (one made
// with the TLS flag too); handshakes that come in pieces, stop
// half way or are followed by garbage; a listener without a certificate refuses TLS.
#include <sys/socket.h>

#include <thread>

#include "platform/extensions/hqruxsam/tests/flood_conversation.h"
#include "platform/extensions/hqruxsam/tests/listener_fixture.h"
#include "platform/extensions/hqruxsam/tests/tls_client.h"
#include "platform/rux/transport/tests/test_certificates.h"

namespace hq::test {
namespace {

using namespace std::chrono_literals;

// The UUID kind of these tests answers a fixed text and closes.
constexpr char kUuidAnswer[] = "uuid answer";
const std::string kUuidRequest("\x07\x01\x00\x02\x00\x00\x00", 7);

Status uuidAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* recorder = static_cast<Recorder*>(binding->context);
  ListenerAcceptInfo* info = connection->acceptInfo;
  if (info->count < kUuidRequest.size()) return HQ_OK;
  info->connection = nullptr;
  info->release(info);
  recorder->note([&] { recorder->taken++; });
  connection->send(kUuidAnswer, sizeof kUuidAnswer - 1, 0);
  return HQ_E_CLOSED;  // ends once the answer has gone
}

class TlsListenerTest : public ListenerTest {
 protected:
  void SetUp() override {
    kernelOptions_ = {"LISTENER.TLSCERT=" + certs_.cert(), "LISTENER.TLSKEY=" + certs_.key(),
                      "LISTENER.SENDTIMEOUT=1"};
    ListenerTest::SetUp();
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &uuid_), HQ_OK);
  }

  // A started listener for Operator and UUID; with tls, made with the TLS flag.
  Listener* listenShared(uint16_t* port, bool tls = false) {
    uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {};
    protocols[HQ_PROTO_OPERATOR] = protocols[HQ_PROTO_UUID] = 1;
    Listener* listener = service_->createListener(u"127.0.0.1", 9, 0, HQ_LISTEN_PROTOCOL_COUNT,
                                                  protocols, tls ? HQ_LISTENER_TLS : 0, nullptr);
    if (!listener) return nullptr;
    *port = listener->boundPort();
    listener->start(0, 0);
    return listener;
  }

  int taken() {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    return recorder_.taken;
  }

  hq::testing::TestCertificates certs_;
  ProtocolBinding uuid_{uuidAccept, &recorder_};
};

// The TLS flag asks for TLS; clear clients of the port are served all the same (a launched server
// connects back, and a client is redirected to it, in clear).
TEST_F(TlsListenerTest, ProtocolsAreToldApartOnDecryptedBytesBesideClearClientsOfThePort) {
  uint16_t port = 0;
  Listener* listener = listenShared(&port, true);
  ASSERT_NE(listener, nullptr);
  std::string why;

  // An Operator conversation over TLS: the accept, then data reports, as in clear.
  std::unique_ptr<ByteStream> operatorTls = tlsClient(port, certs_.ca(), &why);
  ASSERT_TRUE(operatorTls) << why;
  EXPECT_TRUE(operatorTls->encrypted());
  std::string hello = framed("secret");
  ASSERT_EQ(operatorTls->writeAll(hello.data(), hello.size(), 5s), HQ_OK);
  EXPECT_EQ(receiveAll(*operatorTls, 9), "OK:secret");
  // Two lines in one record: the second stays decrypted in the listener and is still reported.
  ASSERT_EQ(operatorTls->writeAll("line one|line two", 17, 5s), HQ_OK);
  EXPECT_EQ(receiveAll(*operatorTls, 17), "line one|line two");

  // The same port in clear.
  Client clear;
  ASSERT_EQ(clear.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(clear.sendAll(framed("plain")));
  EXPECT_EQ(clear.receive(8), "OK:plain");

  // A UUID request over TLS: the answer, then the close_notify before the socket closes.
  std::unique_ptr<ByteStream> uuidTls = tlsClient(port, certs_.ca(), &why);
  ASSERT_TRUE(uuidTls) << why;
  ASSERT_EQ(uuidTls->writeAll(kUuidRequest.data(), kUuidRequest.size(), 5s), HQ_OK);
  EXPECT_EQ(receiveAll(*uuidTls, 64), kUuidAnswer);
  listener->destroy();
}

TEST_F(TlsListenerTest, HandshakesInPiecesHalfWayOrFollowedByGarbage) {
  uint16_t port = 0;
  Listener* listener = listenShared(&port);
  ASSERT_NE(listener, nullptr);

  // The record header alone, then two more pieces: the listener waits, then shakes hands.
  {
    HandDrivenTls tls;
    std::string hello = tls.hello();
    Client client;
    ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
    for (std::string piece : {hello.substr(0, 1), hello.substr(1, 4), hello.substr(5)}) {
      ASSERT_TRUE(client.sendAll(piece));
      std::this_thread::sleep_for(30ms);  // separate segments
    }
    ASSERT_TRUE(tls.finish(client));
    ASSERT_TRUE(client.sendAll(tls.seal(framed("pieces"))));
    EXPECT_EQ(tls.open(client, 9), "OK:pieces");
  }

  // Clients that stop inside their handshake hold no callback thread: more of them than there
  // are threads, and a clear client is still answered; the send time-out (1 s here) ends them.
  std::vector<Client> stalled(6);
  for (Client& client : stalled) {
    HandDrivenTls tls;
    ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
    ASSERT_TRUE(client.sendAll(tls.hello().substr(0, 40)));
  }
  Client clear;
  ASSERT_EQ(clear.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(clear.sendAll(framed("still served")));
  EXPECT_EQ(clear.receive(15), "OK:still served");
  for (Client& client : stalled) EXPECT_TRUE(client.sawEnd());

  // Garbage after the ClientHello: the handshake fails and the connection ends; nothing is
  // offered to a protocol.
  int takenBefore = taken();
  {
    HandDrivenTls tls;
    Client client;
    ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
    ASSERT_TRUE(client.sendAll(tls.hello() + std::string(300, '\xab')));
    client.receive(4096);  // the alert, up to the end
    EXPECT_TRUE(client.sawEnd());
  }
  EXPECT_EQ(taken(), takenBefore);
  listener->destroy();
}

TEST_F(TlsListenerTest, ALongAnswerGoesOutAPieceAtATimeAndEndsWithTheCloseNotify) {
  Recorder flooded;
  FloodBinding flood{{floodAccept, nullptr}, &flooded, 64, 64 * 1024};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &flood.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listenShared(&port);
  ASSERT_NE(listener, nullptr);
  std::string why;
  std::unique_ptr<ByteStream> tls = tlsClient(port, certs_.ca(), &why);
  ASSERT_TRUE(tls) << why;
  ASSERT_EQ(tls->writeAll("go!", 3, 5s), HQ_OK);  // three bytes: no UUID request
  std::string got = receiveAll(*tls, 64 * 64 * 1024 + 1);
  ASSERT_EQ(got.size(), 64u * 64 * 1024);
  for (int piece = 0; piece < 64; ++piece)
    ASSERT_EQ(got[size_t(piece) * 64 * 1024], char('A' + piece % 26));
  listener->destroy();
}

TEST_F(TlsListenerTest, AnEncryptedConnectionIsNotHandedToAnotherProcess) {
  struct Transfer {
    ListenerService* service;
    int channel;
    Status status = HQ_OK;
    Recorder* recorder;
  };
  int channel[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
  Transfer transfer{service_, channel[0], HQ_OK, &recorder_};
  ProtocolBinding handing{[](ProtocolBinding* binding, ListenerConnection* connection) -> Status {
                            auto* t = static_cast<Transfer*>(binding->context);
                            uint8_t record[8] = {};
                            Status status = t->service->transferConnection(t->channel, connection,
                                                                           record, sizeof record);
                            t->recorder->note([&] {
                              t->status = status;
                              t->recorder->taken++;
                            });
                            return status;
                          },
                          &transfer};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &handing), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listenShared(&port);
  ASSERT_NE(listener, nullptr);
  std::string why;
  std::unique_ptr<ByteStream> tls = tlsClient(port, certs_.ca(), &why);
  ASSERT_TRUE(tls) << why;
  ASSERT_EQ(tls->writeAll("hand me over", 12, 5s), HQ_OK);
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.taken == 1; }));
  EXPECT_EQ(transfer.status, HQ_E_TLS_NOT_TRANSFERABLE);
  EXPECT_TRUE(endsWithin(*tls, 20s));
  listener->destroy();
  ::close(channel[0]);
  ::close(channel[1]);
}

TEST_F(ListenerTest, WithoutACertificateATlsHandshakeIsRefusedAndClearClientsAreServed) {
  hq::testing::TestCertificates certs;
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &port);
  ASSERT_NE(listener, nullptr);
  std::string why;
  EXPECT_FALSE(tlsClient(port, certs.ca(), &why));
  Client clear;
  ASSERT_EQ(clear.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(clear.sendAll(framed("clear")));
  EXPECT_EQ(clear.receive(8), "OK:clear");
  listener->destroy();
}

}  // namespace
}  // namespace hq::test
