/*
 * Opens real loopback TCP sockets for the tests, so a port conflict is reported by the system
 * itself. A create binds and listens, then gives the descriptor to a listener that closes it and
 * deletes itself in destroy(). A HeldPort occupies a port first, so that a create on the same port
 * fails with the address-in-use number.
 */
#include "hatcher/config/tests/socket_doubles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hq::testing {
namespace {

int bindLoopback(uint16_t port, int* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    *error = errno;
    // The error is copied out before this because close may overwrite errno.
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class SocketListener final : public Listener {
 public:
  SocketListener(int fd, int* destroyed) : fd_(fd), destroyed_(destroyed) {}
  void destroy() override {
    close(fd_);
    ++*destroyed_;
    delete this;
  }
  Status start(uint32_t, uint32_t) override { return HQ_OK; }
  uint16_t boundPort() override { return localPort(fd_); }

 private:
  int fd_;
  // Points at the service's own counter, so the service must outlive its listeners.
  int* destroyed_;
};

}  // namespace

Listener* SocketListenerService::createListener(const char16_t*, uint32_t, uint16_t port, uint32_t,
                                                const uint8_t*, uint32_t, uint32_t* systemError) {
  if (failWith) {
    *systemError = failWith;
    return nullptr;
  }
  int error = 0;
  int fd = bindLoopback(port, &error);
  if (fd < 0) {
    *systemError = error == EADDRINUSE ? HQ_SYSERR_ADDRESS_IN_USE : uint32_t(error);
    return nullptr;
  }
  ++created;
  return new SocketListener(fd, &destroyed);
}

HeldPort::HeldPort() {
  int error = 0;
  fd_ = bindLoopback(0, &error);
  // Binding port 0 let the system choose, so the number has to be read back from the socket.
  port_ = fd_ >= 0 ? localPort(fd_) : 0;
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace hq::testing
