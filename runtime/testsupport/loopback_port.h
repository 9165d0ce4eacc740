// Loopback addresses for tests, and whether something accepts on a loopback port. A port to use
// comes from claimed_port.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace hq::testing {

inline sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket listening on the loopback port (a claimed one), or -1.
inline int listenOnLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A probe of a closed port in the system's range of local ports may be given that very port as
// its source and connect to itself: that is nobody listening.
inline bool acceptingOnLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopbackAddress(port);
  sockaddr_in source{};
  socklen_t length = sizeof source;
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&source), &length) == 0 &&
                  source.sin_port != address.sin_port;
  close(fd);
  return accepted;
}

}  // namespace hq::testing
