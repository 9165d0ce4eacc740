#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/host/system_sockets.h"

namespace hq {
namespace {

// Names the services database of every Linux machine with netbase holds, and names it cannot.
TEST(SystemSockets, ServiceNamesResolveThroughTheServicesDatabase) {
  struct Case {
    const char* name;
    std::u16string service;
    Status status;
    uint16_t port;
  };
  const Case cases[] = {
      {"a standard name", u"http", HQ_OK, 80},
      {"an alias", u"www", HQ_OK, 80},
      {"a UDP-only service has no TCP port", u"bootps", HQ_E_SERVICE_UNKNOWN, 0},
      {"an unknown name", u"no-such-service-here", HQ_E_SERVICE_UNKNOWN, 0},
      {"a NUL inside the name", std::u16string(u"http\0x", 6), HQ_E_SERVICE_UNKNOWN, 0},
      {"an unpaired surrogate", std::u16string(1, char16_t(0xd800)), HQ_E_SERVICE_UNKNOWN, 0},
      {"the empty name", u"", HQ_E_SERVICE_UNKNOWN, 0},
  };
  SystemSocketService sockets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 7;
    EXPECT_EQ(sockets.servicePort(c.service.data(), uint32_t(c.service.size()), &port, 0), c.status);
    EXPECT_EQ(port, c.status == HQ_OK ? c.port : 7);
  }
}

// The port the system chooses is free: a listener can bind it at once (IPv4 on loopback; the
// IPv6 form only where the host has IPv6 sockets).
TEST(SystemSockets, TheSystemsPortIsFreeToListenOn) {
  SystemSocketService sockets;
  uint16_t port = 0;
  ASSERT_EQ(sockets.systemPort(HQ_SOCKET_IPV4, &port), HQ_OK);
  ASSERT_NE(port, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  ::close(fd);
  uint16_t six = 0;
  const Status status = sockets.systemPort(HQ_SOCKET_IPV6, &six);
  EXPECT_TRUE(status == HQ_E_SOCKET || (status == HQ_OK && six != 0));
}

}  // namespace
}  // namespace hq
