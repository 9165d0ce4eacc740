// TLS to the broker without a broker: the key repository the connection options name, its check,
// and the STOMP session over TLS with a listener of the test's own that holds a certificate for
// "localhost" signed by a certificate authority made for the run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/mqi/broker_tls.h"
#include "platform/mqi/stomp/stomp_session.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::mqi {
namespace {

TEST(KeyRepository, OnlyConnectionOptionsOfVersion4OnCanNameOne) {
  MQSCO sco = {MQSCO_DEFAULT};
  std::strcpy(sco.KeyRepository, "/etc/hq/ca.pem");
  MQCNO cno = {MQCNO_DEFAULT};
  cno.SSLConfigPtr = &sco;
  cno.Version = MQCNO_VERSION_1;
  EXPECT_EQ(keyRepositoryOf(&cno), "");
  cno.Version = MQCNO_VERSION_4;
  EXPECT_EQ(keyRepositoryOf(&cno), "/etc/hq/ca.pem");
  cno.SSLConfigPtr = nullptr;
  EXPECT_EQ(keyRepositoryOf(&cno), "");
  EXPECT_EQ(keyRepositoryOf(nullptr), "");
}

TEST(KeyRepository, OnlyAReadablePemFileOfAnAuthorityIsTaken) {
  testing::TestCertificates certs;
  testing::TempFile empty;
  testing::TempFile text("not a certificate\n");
  struct Case {
    const char* what;
    std::string path;
    bool taken;
  } cases[] = {
      {"an authority", certs.ca(), true},
      {"a missing file", "/nonexistent/ca.pem", false},
      {"an empty file", empty.path(), false},
      {"text", text.path(), false},
      {"a folder", certs.dir(), false},
      {"a private key", certs.key(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallOutcome outcome = checkKeyRepository(c.path);
    EXPECT_EQ(outcome.ok(), c.taken);
    if (c.taken) continue;
    EXPECT_EQ(outcome.reason, MQRC_KEY_REPOSITORY_ERROR);
    EXPECT_NE(outcome.why.find(c.path), std::string::npos) << outcome.why;
  }
}

// The frames a listener answers CONNECT with, each a TLS record of its own, all in one segment.
std::string frameBytes(const char* text) { return std::string(text) + '\0'; }
const std::vector<std::string> kConnectedOnly = {frameBytes("CONNECTED\nversion:1.2\n\n")};

// A STOMP listener over TLS on 127.0.0.1 for one session: it answers the CONNECT frame it reads
// with the frames it is given and ends the session at the next frame, keeping what it read
// decrypted.
class TlsStompListener {
 public:
  explicit TlsStompListener(const testing::TestCertificates& certs,
                            std::vector<std::string> answer = kConnectedOnly)
      : port_(testing::claimedPort()), fd_(testing::listenOnLoopback(port_)),
        answer_(std::move(answer)) {
    EXPECT_GE(fd_, 0);
    server_ = std::thread([this, &certs] { serve(certs); });
  }
  ~TlsStompListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }

  uint16_t port() const { return port_; }
  // What the session sent before its end, decrypted; empty when no TLS session came about.
  const std::string& received() {
    if (server_.joinable()) server_.join();
    return received_;
  }

 private:
  void serve(const testing::TestCertificates& certs) {
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    if (SSL* ssl = testing::serverHandshake(certs, connection)) {
      if (readFrame(ssl)) {
        setCork(connection, 1);
        for (const std::string& frame : answer_) SSL_write(ssl, frame.data(), int(frame.size()));
        setCork(connection, 0);
        readFrame(ssl);
      }
      SSL_free(ssl);
    }
    ::close(connection);
  }
  static void setCork(int fd, int on) { ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
  // Reads up to and with the NUL that ends a frame.
  bool readFrame(SSL* ssl) {
    char byte = 0;
    while (SSL_read(ssl, &byte, 1) == 1) {
      received_ += byte;
      if (byte == '\0') return true;
    }
    return false;
  }

  uint16_t port_;
  int fd_;
  const std::vector<std::string> answer_;
  std::string received_;
  std::thread server_;
};

class StompOverTls : public ::testing::Test {
 protected:
  StompLogin login(uint16_t port, std::string caFile) {
    return StompLogin{"localhost", port, "/", "hquser", "s3cret-passcode", std::move(caFile)};
  }
  testing::TestCertificates certs_;
};

TEST_F(StompOverTls, TheLoginGoesOnlyInsideASessionWithTheListenerTheAuthorityVouchesFor) {
  TlsStompListener listener(certs_);
  StompSession session;
  std::string why;
  ASSERT_EQ(session.open(login(listener.port(), certs_.ca()), &why), StompOutcome::kDone) << why;
  EXPECT_TRUE(session.isOpen());
  session.close();
  const std::string& received = listener.received();
  EXPECT_EQ(received.rfind("CONNECT\n", 0), 0u) << received;
  EXPECT_NE(received.find("passcode:s3cret-passcode\n"), std::string::npos);
  EXPECT_NE(received.find("DISCONNECT\n"), std::string::npos);
}

TEST_F(StompOverTls, AListenerOfAnotherAuthorityGetsNoLogin) {
  TlsStompListener listener(certs_);
  StompSession session;
  std::string why;
  EXPECT_EQ(session.open(login(listener.port(), certs_.otherCa()), &why), StompOutcome::kNoTls);
  EXPECT_NE(why.find("TLS handshake"), std::string::npos) << why;
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(listener.received(), "");
}

// A frame that came in the segment of the one before it waits in the TLS session, not on the
// socket: it is read without waiting for the socket to show anything more.
TEST_F(StompOverTls, AFrameThatCameWithTheOneBeforeIsReadWithoutWaiting) {
  TlsStompListener listener(
      certs_, {kConnectedOnly[0], frameBytes("MESSAGE\ndestination:/queue/q\nmessage-id:1\n\nhi")});
  StompSession session;
  std::string why;
  ASSERT_EQ(session.open(login(listener.port(), certs_.ca()), &why), StompOutcome::kDone) << why;
  StompFrame message;
  bool got = false;
  ASSERT_EQ(session.receive(0, &message, &got, &why), StompOutcome::kDone) << why;
  ASSERT_TRUE(got);
  EXPECT_EQ(message.command, "MESSAGE");
  EXPECT_EQ(message.body, "hi");
  session.close();
}

}  // namespace
}  // namespace hq::mqi
