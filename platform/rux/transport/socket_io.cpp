#include "platform/rux/transport/socket_io.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace hq::transport {

Status sendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HQ_E_TIMEOUT;
    if (sent <= 0) return HQ_E_CLOSED;
    data += sent;
    size -= size_t(sent);
  }
  return HQ_OK;
}

Status receiveSome(int fd, uint8_t* data, size_t size, size_t* got) {
  for (;;) {
    ssize_t count = ::recv(fd, data, size, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return HQ_E_CLOSED;
    *got = size_t(count);
    return HQ_OK;
  }
}

Status receiveExact(int fd, uint8_t* data, size_t size, int timeoutMs) {
  while (size > 0) {
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return HQ_E_TIMEOUT;
    size_t got = 0;
    if (ready < 0 || receiveSome(fd, data, size, &got) != HQ_OK) return HQ_E_CLOSED;
    data += got;
    size -= got;
  }
  return HQ_OK;
}

void setSendTimeout(int fd, int timeoutMs) {
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace hq::transport
