// A port with the launcher's certificate serves a client that opens TLS encrypted and any other in
// clear, side by side; a client whose handshake fails leaves the port serving the next one.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "examples/hqserver/port_service.h"
#include "examples/hqserver/tls_client.h"
#include "hq/byte_stream.h"
#include "platform/host/tls_server.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "platform/rux/transport/tls_stream.h"
#include "runtime/testsupport/loopback_port.h"

namespace hqserver {
namespace {

class TlsPort : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    tls = launcherTls(certificates.cert(), certificates.key(), &why);
    ASSERT_TRUE(tls) << why;
    listener = openPort(0, &why);
    ASSERT_GE(listener, 0) << why;
    port = boundPort(listener);
    acceptor = std::thread(acceptClients, listener, std::string("pooled"), nullptr, tls);
  }
  void TearDown() override {
    shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    close(listener);
  }

  int dial() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = hq::testing::loopbackAddress(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // What the server sends until it ends, after `line` went and the client ended its side.
  static std::string exchange(hq::ByteStream& stream, const std::string& line) {
    EXPECT_EQ(stream.writeAll(line.data(), line.size(), std::chrono::milliseconds(20000)), hq::HQ_OK);
    stream.endOutput();
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = stream.read(buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
  }

  hq::testing::TestCertificates certificates;
  std::shared_ptr<const hq::TlsServer> tls;
  int listener = -1;
  uint16_t port = 0;
  std::thread acceptor;
  const std::string greeting = "hqserver pooled " + std::to_string(getpid()) + "\n";
};

TEST_F(TlsPort, ServesEncryptedAndClearClientsSideBySide) {
  std::unique_ptr<hq::ByteStream> encrypted;
  std::string why;
  ASSERT_EQ(hq::transport::tlsConnect(dial(), {certificates.ca(), "localhost"}, &encrypted, &why), hq::HQ_OK)
      << why;
  EXPECT_TRUE(encrypted->encrypted());
  std::unique_ptr<hq::ByteStream> clear = hq::transport::plainStream(dial());
  EXPECT_EQ(exchange(*clear, "in clear\n"), greeting + "in clear\n");
  EXPECT_EQ(exchange(*encrypted, "encrypted\n"), greeting + "encrypted\n");
}

TEST_F(TlsPort, AFailedHandshakeLeavesThePortServing) {
  std::unique_ptr<hq::ByteStream> refused;
  std::string why;
  // The client does not trust the certificate and ends the handshake.
  EXPECT_NE(hq::transport::tlsConnect(dial(), {certificates.otherCa(), "localhost"}, &refused, &why), hq::HQ_OK);
  // A client that begins a handshake record and leaves.
  int fd = dial();
  const char record[] = {0x16, 0x03, 0x01, 0x00, 0x40};
  ASSERT_EQ(send(fd, record, sizeof record, MSG_NOSIGNAL), ssize_t(sizeof record));
  close(fd);
  std::unique_ptr<hq::ByteStream> clear = hq::transport::plainStream(dial());
  EXPECT_EQ(exchange(*clear, "still\n"), greeting + "still\n");
}

TEST(LauncherTls, NamesNothingOrRefusesWhatCannotBeUsed) {
  std::string why;
  EXPECT_EQ(launcherTls("", "", &why), nullptr);
  EXPECT_TRUE(why.empty());
  EXPECT_EQ(launcherTls("/nonexistent/cert.pem", "/nonexistent/key.pem", &why), nullptr);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace hqserver
