/*
 * Turns a host and port into addresses to bind, opens a bound socket on one of them, and reads
 * text and port back out of a socket address. bindAddresses yields candidates in order, and
 * bindSocket tries a single one, so the choice among them lies with the caller. Failures show as
 * an empty list or as -1 with errno set.
 */
#include "platform/extensions/hqruxsam/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hq {

namespace {

bool asciiHost(const char16_t* host, uint32_t hostLength, std::string* out) {
  for (uint32_t i = 0; i < hostLength; ++i) {
    // A zero unit would end the name early at c_str(), and a unit from 0x80 up does not fit the
    // one-byte ASCII name.
    if (host[i] == 0 || host[i] >= 0x80) return false;
    out->push_back(char(host[i]));
  }
  return true;
}

BindAddress anyAddress(int family, uint16_t port) {
  BindAddress bind;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&bind.address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(port);
    bind.length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&bind.address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_ANY);
    in4->sin_port = htons(port);
    bind.length = sizeof(sockaddr_in);
  }
  return bind;
}

}  // namespace

std::vector<BindAddress> bindAddresses(const char16_t* host, uint32_t hostLength, uint16_t port) {
  // No host means every local address: IPv6 comes first, with plain IPv4 as the second candidate.
  if (hostLength == 0) return {anyAddress(AF_INET6, port), anyAddress(AF_INET, port)};
  std::string name;
  if (!asciiHost(host, hostLength, &name)) return {};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always a decimal port, so no service name needs to be looked up.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0) return {};
  std::vector<BindAddress> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // An address larger than sockaddr_storage would overrun the copy below.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    BindAddress bind;
    std::memcpy(&bind.address, a->ai_addr, a->ai_addrlen);
    bind.length = a->ai_addrlen;
    addresses.push_back(bind);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// The caller owns the returned descriptor, which is bound and non-blocking but not yet listening.
int bindSocket(const BindAddress& address) {
  int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // The any-address IPv6 socket also takes IPv4 clients, so one socket serves the port.
  if (address.address.ss_family == AF_INET6)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0)
    return fd;
  // close may change errno, and the caller needs the reason bind failed.
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

std::u16string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text));
  } else if (address.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    // An IPv4 client on the IPv6 socket shows up as a mapped address, whose last 4 of 16 bytes are
    // the IPv4 address; it is written in plain IPv4 form. A family other than these two leaves the
    // text empty.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
      ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof(text));
    else
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
  }
  return std::u16string(text, text + std::strlen(text));
}

uint16_t addressPort(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  // Every family but AF_INET is read as IPv6, so the address must be one of the two.
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace hq
