/*
 * Turns deadlines into poll timeouts for waits on a raw descriptor, and repeats short reads of a
 * byte stream until the requested count is met.
 */
#include "platform/rux/transport/socket_io.h"

#include <cerrno>
#include <poll.h>


namespace hq::transport {

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  // With 0.4 ms left this gives 1, not 0, so waitReady does not report a time-out early.
  auto rest =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return rest.count() > 0 ? int(rest.count()) : 0;
}

Status waitReady(int fd, short events, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Recomputed on each pass, so signals that interrupt poll cannot stretch the wait; a negative
    // timeout goes through unchanged.
    int left = timeoutMs >= 0 ? millisecondsLeft(deadline) : timeoutMs;
    pollfd wait{fd, events, 0};
    int ready = ::poll(&wait, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wait.revents & POLLNVAL)) return HQ_E_CLOSED;
    // An error or hang-up is reported as ready: the call that follows meets it.
    return ready == 0 ? HQ_E_TIMEOUT : HQ_OK;
  }
}

Status readExact(ByteStream& stream, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t got = stream.read(data, size);
    if (got <= 0) return HQ_E_CLOSED;
    data += got;
    size -= size_t(got);
  }
  return HQ_OK;
}

}  // namespace hq::transport
