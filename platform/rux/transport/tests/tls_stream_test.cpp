// The remote-call transport over TLS: a session whose bytes cross encrypted, with calls in both
// directions at once; a client that does not trust the server's certificate, or finds another
// name in it, refuses the connection; records read ahead, cut anywhere or followed by the peer's
// end, are read as the peer sent them.
#include "platform/rux/transport/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rux/transport/tests/session_fixture.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::transport {
namespace {

using namespace testing;

struct TlsPair {
  std::unique_ptr<ByteStream> server, client;
  Status clientStatus = HQ_OK;
  std::string why;
};

TlsPair handshake(const hq::testing::TestCertificates& certs, const TlsClientSettings& settings) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  TlsPair pair;
  std::thread server([&] {
    SSL* ssl = serverHandshake(certs, fds[0]);
    if (ssl) pair.server = tlsServerStream(fds[0], ssl);
    else ::close(fds[0]);
  });
  pair.clientStatus = tlsConnect(fds[1], settings, &pair.client, &pair.why);
  server.join();
  return pair;
}

class TlsStreams : public ::testing::Test {
 protected:
  hq::testing::TestCertificates certs_;
};

TEST_F(TlsStreams, ASessionCrossesEncryptedWithCallsBothWaysAtOnce) {
  TlsPair tls = handshake(certs_, {certs_.ca(), "localhost"});
  ASSERT_EQ(tls.clientStatus, HQ_OK) << tls.why;
  ASSERT_TRUE(tls.server);
  EXPECT_TRUE(tls.server->encrypted());
  EXPECT_TRUE(tls.client->encrypted());

  SessionPair pair;
  std::thread server([&] {
    pair.serverStatus = acceptSession(std::move(tls.server), {}, endpointFor(makeAdder()), {},
                                      &pair.server, &pair.peer);
  });
  pair.clientStatus =
      openSession(std::move(tls.client), PlainHello(), {}, &pair.client, &pair.root);
  server.join();
  ASSERT_EQ(pair.serverStatus, HQ_OK);
  ASSERT_EQ(pair.clientStatus, HQ_OK);

  // Callers write while the reader reads on each side, and the server's workers answer at once.
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int32_t i = 0; i < 4; ++i)
    callers.emplace_back([&, i] {
      for (int32_t round = 0; round < 50; ++round) {
        wire::Reply reply;
        if (pair.client->call(pair.root, 0, addArgs(i, round), &reply) == HQ_OK &&
            std::get<int32_t>(reply.outputs.at(0).data) == i + round)
          right.fetch_add(1);
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(right.load(), 200);
  pair.client->close();
}

TEST_F(TlsStreams, AClientRefusesAServerItCannotTrustOrThatCarriesAnotherName) {
  struct Case {
    const char* name;
    TlsClientSettings settings;
  } cases[] = {
      {"a certificate of another authority", {certs_.otherCa(), "localhost"}},
      {"another host name", {certs_.ca(), "elsewhere.example"}},
      {"another address", {certs_.ca(), "127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPair tls = handshake(certs_, c.settings);
    EXPECT_EQ(tls.clientStatus, HQ_E_TLS);
    EXPECT_FALSE(tls.client);
    EXPECT_FALSE(tls.why.empty());
  }
  TlsPair byAddress = handshake(certs_, {certs_.ca(), "127.0.0.1"});
  EXPECT_EQ(byAddress.clientStatus, HQ_OK) << byAddress.why;
}

// A bounded read gives up on bytes that do not come (the rest of a record among them); bytes
// already sent are read as ever.
TEST_F(TlsStreams, ABoundedReadFailsWhenNothingComes) {
  TlsPair tls = handshake(certs_, {certs_.ca(), "localhost", 50});
  ASSERT_EQ(tls.clientStatus, HQ_OK) << tls.why;
  char byte = 0;
  EXPECT_EQ(tls.client->read(&byte, 1), -1);
  ASSERT_EQ(tls.server->writeAll("x", 1, std::chrono::seconds(30)), HQ_OK);
  EXPECT_EQ(tls.client->read(&byte, 1), 1);
  EXPECT_EQ(byte, 'x');
}

TEST_F(TlsStreams, ShutdownWakesABlockedReadAndTheCloseNotifyEndsThePeersRead) {
  TlsPair tls = handshake(certs_, {certs_.ca(), "localhost"});
  ASSERT_EQ(tls.clientStatus, HQ_OK) << tls.why;
  ssize_t read = 0;
  std::atomic<pid_t> readerThread{0};
  std::thread reader([&] {
    readerThread = gettid();
    char byte;
    read = tls.client->read(&byte, 1);
  });
  EXPECT_TRUE(hq::testing::eventually(
      [&] { return readerThread != 0 && hq::testing::threadSleeping(readerThread); }));
  tls.client->shutdown();
  reader.join();
  EXPECT_EQ(read, -1);
  char byte;
  EXPECT_EQ(tls.server->read(&byte, 1), 0);
}

// A client stream whose peer's records the test makes itself and puts on the socket in whatever
// pieces it likes: the server's session writes into memory once its handshake is done.
class RecordWire {
 public:
  explicit RecordWire(const hq::testing::TestCertificates& certs) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    fd_ = fds[0];
    std::thread server([&] { ssl_ = serverHandshake(certs, fd_); });
    status_ = tlsConnect(fds[1], {certs.ca(), "localhost"}, &client_, &why_);
    server.join();
    if (ssl_) SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), written_ = BIO_new(BIO_s_mem()));
  }
  ~RecordWire() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  bool ready() const { return ssl_ && status_ == HQ_OK; }
  ByteStream& client() { return *client_; }

  std::string record(const std::string& plain) {
    SSL_write(ssl_, plain.data(), int(plain.size()));
    return written();
  }
  std::string closeNotify() {
    SSL_shutdown(ssl_);
    return written();
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // The peer's end of the socket without a close_notify; its reading side stays open.
  void endSocket() { ::shutdown(fd_, SHUT_WR); }
  // The bytes the client's socket holds that no read took yet.
  int unread() {
    int count = 0;
    ::ioctl(client_->socket(), FIONREAD, &count);
    return count;
  }

 private:
  std::string written() {
    std::string bytes(size_t(BIO_ctrl_pending(written_)), '\0');
    BIO_read(written_, bytes.data(), int(bytes.size()));
    return bytes;
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  BIO* written_ = nullptr;
  std::unique_ptr<ByteStream> client_;
  Status status_ = HQ_E_TLS;
  std::string why_;
};

// Whatever pieces the records come in, and however the peer ends, the reader gets what was sent
// and then the end: 0 after a close_notify (the peer's socket still open, as after endOutput),
// -1 when the socket ends without one or inside a record. Each piece is taken from the socket
// before the next is sent, so a reader that held a whole record and waited on the socket hangs.
TEST_F(TlsStreams, RecordsReadAheadInAnyPiecesReadAsSentUpToThePeersEnd) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(RecordWire&)> pieces;
    bool endSocket;
    std::string data;
    ssize_t end;
  } cases[] = {
      {"a record and the close_notify in one piece",
       [](RecordWire& w) { return std::vector{w.record("hello") + w.closeNotify()}; }, false,
       "hello", 0},
      {"two records and the close_notify in one piece",
       [](RecordWire& w) {
         return std::vector{w.record("first") + w.record("second") + w.closeNotify()};
       },
       false, "firstsecond", 0},
      {"a record cut inside its header and its body",
       [](RecordWire& w) {
         std::string bytes = w.record("cut in three") + w.closeNotify();
         return std::vector{bytes.substr(0, 3), bytes.substr(3, 9), bytes.substr(12)};
       },
       false, "cut in three", 0},
      {"the end of a record and all of the next in one piece",
       [](RecordWire& w) {
         std::string bytes = w.record("one") + w.record("two") + w.closeNotify();
         return std::vector{bytes.substr(0, 10), bytes.substr(10)};
       },
       false, "onetwo", 0},
      {"a record and the socket's end without a close_notify",
       [](RecordWire& w) { return std::vector{w.record("cut off")}; }, true, "cut off", -1},
      {"the socket's end inside a record",
       [](RecordWire& w) {
         std::string bytes = w.record("never whole");
         return std::vector{bytes.substr(0, bytes.size() - 4)};
       },
       true, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordWire wire(certs_);
    ASSERT_TRUE(wire.ready());
    std::string data;
    std::atomic<bool> ended{false};
    ssize_t end = 1;
    std::thread reader([&] {
      char buffer[64];
      while ((end = wire.client().read(buffer, sizeof buffer)) > 0) data.append(buffer, size_t(end));
      ended = true;
    });
    for (const std::string& piece : c.pieces(wire)) {
      wire.send(piece);
      EXPECT_TRUE(hq::testing::eventually([&] { return wire.unread() == 0; }));
    }
    if (c.endSocket) wire.endSocket();
    bool done = hq::testing::eventually([&] { return ended.load(); });
    if (!done) wire.client().shutdown();  // a reader that waits for nothing fails, not hangs
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(end, c.end);
  }
}

// A caller that waits for the socket's readiness before it reads (the STOMP session) asks
// buffered() first: whatever the socket no longer shows, the stream says it holds.
TEST_F(TlsStreams, BytesAReadLeftBehindAreBufferedWhereTheSocketNoLongerShowsThem) {
  RecordWire wire(certs_);
  ASSERT_TRUE(wire.ready());
  EXPECT_FALSE(wire.client().buffered());
  wire.send(wire.record("first") + wire.record("second"));
  std::string data;
  char buffer[4];
  while (data.size() < 11) {
    ssize_t got = wire.client().read(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    data.append(buffer, size_t(got));
    if (data.size() < 11) EXPECT_TRUE(wire.client().buffered() || wire.unread() > 0) << data;
  }
  EXPECT_EQ(data, "firstsecond");
  EXPECT_FALSE(wire.client().buffered());
  EXPECT_EQ(wire.unread(), 0);
}

}  // namespace
}  // namespace hq::transport
