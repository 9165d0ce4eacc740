#include "platform/rux/transport/plain_stream.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/rux/transport/socket_io.h"

namespace hq::transport {

namespace {

class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ~PlainStream() override { ::close(fd_); }

  // On a blocking socket the read waits in recv itself, one system call where a poll between two
  // reads took three; shutdown() wakes either wait, the socket reading its end at once.
  ssize_t read(void* buffer, size_t size) override {
    for (;;) {
      ssize_t count = receive(buffer, size, 0);
      if (count != kWouldWait) return count;
      if (waitReady(fd_, POLLIN, -1) == HQ_E_CLOSED) return -1;
    }
  }

  bool readsNow() const override { return true; }
  ssize_t readNow(void* buffer, size_t size) override {
    return receive(buffer, size, MSG_DONTWAIT);
  }

  Status writeAll(const void* bytes, size_t size, std::chrono::milliseconds stall) override {
    auto* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
      if (shut_.load()) return HQ_E_CLOSED;
      ssize_t sent = ::send(fd_, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        at += sent;
        size -= size_t(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return HQ_E_CLOSED;
      if (Status ready = waitReady(fd_, POLLOUT, int(stall.count())); ready != HQ_OK)
        return ready;
    }
    return HQ_OK;
  }

  void shutdown() override {
    shut_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
  }
  void endOutput() override { ::shutdown(fd_, SHUT_WR); }
  bool encrypted() const override { return false; }
  int socket() const override { return fd_; }

 private:
  // One recv: the count, 0 at the end, -1 on an error or after shutdown(), kWouldWait when the
  // socket has nothing yet (a socket left non-blocking by whoever set it up, or MSG_DONTWAIT).
  ssize_t receive(void* buffer, size_t size, int flags) {
    for (;;) {
      if (shut_.load()) return -1;
      ssize_t count = ::recv(fd_, buffer, size, flags);
      if (count >= 0) return shut_.load() ? -1 : count;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldWait : -1;
    }
  }

  const int fd_;
  std::atomic<bool> shut_{false};
};

}  // namespace

std::unique_ptr<ByteStream> plainStream(int fd) { return std::make_unique<PlainStream>(fd); }

}  // namespace hq::transport
