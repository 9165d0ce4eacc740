#include "platform/extensions/hqruxsam/tcp_listener.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/extensions/hqruxsam/socket_address.h"

namespace hq {

namespace {

// One turn at a time accepts: the next turn does not see the same clients waiting while this one
// takes them.
constexpr uint32_t kAcceptEvents = EPOLLIN | EPOLLONESHOT;

uint32_t systemErrorOf(int error) {
  return error == EADDRINUSE ? HQ_SYSERR_ADDRESS_IN_USE : uint32_t(error);
}

// A bound socket for the address, or -1 with errno set.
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
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

sockaddr_storage localAddressOf(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return local;
}

uint16_t portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

bool isAnyAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr == htonl(INADDR_ANY);
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
}

bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
  return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr,
                            &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr);
}

}  // namespace

TcpListener* TcpListener::create(ListenerHost& host, const char16_t* name, uint32_t nameLength,
                                 uint16_t port, const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
                                 const AddressTaken& taken, uint32_t* systemError) {
  int error = EADDRNOTAVAIL;
  for (const BindAddress& address : bindAddresses(name, nameLength, port)) {
    int fd = bindSocket(address);
    if (fd >= 0) {
      sockaddr_storage bound = localAddressOf(fd);
      if (!taken(bound)) return new TcpListener(host, fd, bound, protocols);
      ::close(fd);
      errno = EADDRINUSE;
    }
    // An address in use is the answer, whatever the other addresses of the host would say.
    if (error != EADDRINUSE) error = errno;
  }
  if (systemError) *systemError = systemErrorOf(error);
  return nullptr;
}

TcpListener::TcpListener(ListenerHost& host, int fd, const sockaddr_storage& bound,
                         const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT])
    : host_(host), fd_(fd), bound_(bound), port_(portOf(bound)) {
  std::memcpy(protocols_, protocols, sizeof(protocols_));
}

bool TcpListener::overlaps(const sockaddr_storage& other) const {
  if (portOf(other) != port_) return false;
  return isAnyAddress(bound_) || isAnyAddress(other) || sameHost(bound_, other);
}

Status TcpListener::start(uint32_t, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return HQ_OK;
  if (::listen(fd_, SOMAXCONN) != 0) return HQ_E_SOCKET;
  Status status = host_.reactor().add(fd_, kAcceptEvents, this);
  if (status == HQ_OK) started_ = true;
  return status;
}

void TcpListener::destroy() {
  host_.forget(this);
  bool watched;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watched = started_;
    if (watched) host_.reactor().remove(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  if (watched) host_.reactor().retire([this] { delete this; });
  else delete this;
}

void TcpListener::onEvents(uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (fd_ >= 0) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) {
      host_.adopt(client, peer, port_, protocols_);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // Out of descriptors, or nothing more waiting: the next readiness tries again.
    host_.reactor().modify(fd_, kAcceptEvents, this);
    return;
  }
}

}  // namespace hq
