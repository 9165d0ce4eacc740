/*
 * Finds ports in two ways: by name through the resolver, and by binding a throwaway socket and
 * reading back the number the system gave it.
 */
#include "platform/host/system_sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "platform/extensions/hqitcp/host_resolver.h"

namespace hq {

// One lookup of service names for the host and hqitcp.
Status SystemSocketService::servicePort(const char16_t* name, uint32_t length, uint16_t* port, uint32_t) {
  // A null name is looked up as an empty one, whatever length says.
  return itcp::servicePort(name ? std::u16string_view(name, length) : std::u16string_view(), port);
}

Status SystemSocketService::systemPort(uint32_t family, uint16_t* port) {
  const int domain = family == HQ_SOCKET_IPV6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return HQ_E_SOCKET;
  // The zeroed address means port 0 on the wildcard address, for which bind picks a free port.
  sockaddr_storage address{};
  address.ss_family = static_cast<sa_family_t>(domain);
  socklen_t length = domain == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  bool read = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  // The socket is closed by now on either path, and *port is written only on success.
  if (!read) return HQ_E_SOCKET;
  const in_port_t number = domain == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
  *port = ntohs(number);
  return HQ_OK;
}

}  // namespace hq
