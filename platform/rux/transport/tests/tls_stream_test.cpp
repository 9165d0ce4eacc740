// The remote-call transport over TLS: a session whose bytes cross encrypted, with calls in both
// directions at once; a client that does not trust the server's certificate, or finds another
// name in it, refuses the connection.
#include "platform/rux/transport/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace hq::transport
