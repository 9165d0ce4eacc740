// A client tool finds a host where the hatchers find it: the hosts file that HQ_HOSTS_FILE names
// (a hatcher's machine on a loopback address of its own), before the resolver.
#include "tools/bridge_client/tcp_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bridgeclient {
namespace {

class TcpConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the name it chose over the X's, so this must be a writable array.
    char name[] = "/tmp/hq-client-hosts-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    hostsPath_ = name;
    // The unnamed stream is closed at the end of this statement, so the line is in the file before
    // a test reads it.
    std::ofstream(hostsPath_) << "127.0.0.3\thq-client-peer-b\n";
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // 0x7f000003 is 127.0.0.3. The port stays 0, so the kernel picks a free one, which getsockname
    // reads back below.
    address.sin_addr.s_addr = htonl(0x7f000003);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  // This runs even when SetUp stopped at a failed ASSERT. Unsetting the variable keeps one test's
  // hosts file from reaching the next.
  void TearDown() override {
    ::unsetenv("HQ_HOSTS_FILE");
    ::close(listener_);
    std::remove(hostsPath_.c_str());
  }

  // The address the connection reached, or "" when there is none.
  static std::string peerOf(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = {};
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
    ::close(fd);
    return ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  }

  std::string hostsPath_;
  std::string port_;
  // -1 until SetUp makes the socket, so an early end leaves TearDown no real descriptor to close.
  int listener_ = -1;
};

TEST_F(TcpConnectTest, ANameOfTheHostsFileReachesItsAddress) {
  ::setenv("HQ_HOSTS_FILE", hostsPath_.c_str(), 1);
  std::string error;
  EXPECT_EQ(peerOf(connectTcp("hq-client-peer-b", port_, &error)), "127.0.0.3") << error;
  // Names match whatever their case, and the numeric address on the next line needs no entry in
  // the file.
  EXPECT_EQ(peerOf(connectTcp("HQ-CLIENT-PEER-B", port_, &error)), "127.0.0.3") << error;
  EXPECT_EQ(peerOf(connectTcp("127.0.0.3", port_, &error)), "127.0.0.3") << error;
}

TEST_F(TcpConnectTest, WithoutTheHostsFileOrWithAPortThatIsNoneTheConnectionIsRefused) {
  struct Case {
    const char* hosts;
    std::string port;
  };
  // A null hosts unsets the variable, while "" sets it to an empty text. The other cases keep the
  // file and spoil the port: 0, a number above 65535, and a service nobody defines.
  for (const Case& each : {Case{nullptr, port_}, Case{"", port_}, Case{hostsPath_.c_str(), "0"},
                           Case{hostsPath_.c_str(), "70000"},
                           Case{hostsPath_.c_str(), "hq-no-such-service"}}) {
    SCOPED_TRACE(std::string(each.hosts ? each.hosts : "(unset)") + " port " + each.port);
    if (each.hosts) {
      ::setenv("HQ_HOSTS_FILE", each.hosts, 1);
    } else {
      ::unsetenv("HQ_HOSTS_FILE");
    }
    std::string error;
    EXPECT_EQ(connectTcp("hq-client-peer-b", each.port, &error), -1);
    EXPECT_EQ(error, "cannot resolve hq-client-peer-b port " + each.port);
  }
}

}  // namespace
}  // namespace bridgeclient
