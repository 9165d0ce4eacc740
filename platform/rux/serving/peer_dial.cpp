/*
 * Opens a bind's stream in one pass: dialPeer resolves the host, tries its addresses in turn, runs
 * the TLS handshake when asked, writes the Bridge request and hands the stream out. Connecting and
 * writing take their timeouts from what is left of the request's one deadline. From the handshake
 * on, a BindDeadline thread also watches that deadline and shuts the socket down when it comes.
 * The watch has to be finished before the stream is handed out, and *out is set only on success.
 */
#include "platform/rux/serving/peer_dial.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/extensions/hqitcp/host_resolver.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tls_stream.h"

namespace hq::rux {

namespace {

// The Bridge request of version 2 that names no server: the listener hands the connection to
// the remote calls of its own process (docs/protocols.md, "Bridge request framing").
constexpr uint8_t kRequestNamingNoServer[] = {0xB7, 'H', 'Q', 'B', 2, 0, 0x01, 0, 0, 0, 0, 0};

int millisecondsLeft(BindClock::time_point deadline) {
  // Rounded up, so a wait does not end just before the deadline: 0.3 ms left gives 1, while a
  // deadline already past gives 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - BindClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A refused, reset or unreachable address says the peer is not there; anything else is a fault.
Status connectFailure(int error) {
  switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EPIPE:
      return HQ_E_NONE_AVAILABLE;
    case ETIMEDOUT:
      return HQ_E_CLIENT_TIMEOUT;
    default:
      return HQ_E_PEER_CALL_FAILED;
  }
}

// One address, waiting at most until the deadline. -1 with *error the reason.
int connectOne(const sockaddr* address, socklen_t length, BindClock::time_point deadline,
               int* error) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // The socket does not block, so EINPROGRESS is the normal start of a connect; its outcome is
  // read from SO_ERROR once the socket is writable.
  if (::connect(fd, address, length) != 0 && errno != EINPROGRESS) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  Status ready = transport::waitReady(fd, POLLOUT, millisecondsLeft(deadline));
  int result = 0;
  socklen_t size = sizeof result;
  // A connect still pending has no error in SO_ERROR, so a timeout must be set by hand or it would
  // pass for success.
  if (ready == HQ_E_TIMEOUT) {
    result = ETIMEDOUT;
  } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
    result = errno;
  }
  if (result != 0) {
    *error = result;
    ::close(fd);
    return -1;
  }
  // Small frames go out at once instead of waiting for earlier data to be acknowledged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// The peer's addresses as the hatchers' own name lookup finds them: the hosts file that
// HQ_HOSTS_FILE names first (hatchers of one machine with names of their own), then the resolver.
Status connectTcp(const DialRequest& request, int* fd, std::string* why) {
  itcp::HostsFile hosts = itcp::HostsFile::fromEnvironment();
  std::string canonical;
  std::vector<HostAddress> found;
  if (itcp::resolveName(request.host.c_str(), hosts, &canonical, &found) != HQ_OK ||
      found.empty()) {
    *why = "the name does not resolve";
    return HQ_E_PEER_CALL_FAILED;
  }
  int error = ECONNREFUSED;
  *fd = -1;
  // The addresses share one deadline, so a timeout ends the loop rather than trying the next one.
  // Otherwise the last address tried decides the status: refused, then unreachable gives
  // HQ_E_NONE_AVAILABLE.
  for (size_t i = 0; i < found.size() && *fd < 0 && error != ETIMEDOUT; ++i) {
    sockaddr_storage address{};
    std::memcpy(&address, found[i].bytes, std::min(sizeof address, sizeof found[i].bytes));
    socklen_t length = sizeof(sockaddr_in);
    if (address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(request.port);
      length = sizeof(sockaddr_in6);
    } else {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(request.port);
    }
    *fd = connectOne(reinterpret_cast<const sockaddr*>(&address), length, request.deadline, &error);
  }
  if (*fd >= 0) return HQ_OK;
  *why = error == ETIMEDOUT ? "no connection within the time" : std::strerror(error);
  return connectFailure(error);
}

}  // namespace

Status dialPeer(const DialRequest& request, std::unique_ptr<ByteStream>* out, std::string* why) {
  int fd = -1;
  if (Status status = connectTcp(request, &fd, why); status != HQ_OK) return status;
  BindDeadline deadline(fd, request.deadline);
  std::unique_ptr<ByteStream> stream;
  if (request.tls) {
    std::string reason;
    Status status = transport::tlsConnect(fd, {request.caFile, request.host}, &stream, &reason);
    if (status != HQ_OK) {
      // A socket shut down by the watch makes the handshake fail with some other status, so an
      // expired deadline overrides it.
      if (deadline.finish()) status = HQ_E_TIMEOUT;
      *why = status == HQ_E_TLS ? "TLS: " + reason : "the TLS handshake did not complete";
      return status == HQ_E_TIMEOUT ? HQ_E_CLIENT_TIMEOUT
             : status == HQ_E_CLOSED ? HQ_E_NONE_AVAILABLE
                                     : HQ_E_PEER_CALL_FAILED;
    }
  } else {
    stream = transport::plainStream(fd);
  }
  Status sent = stream->writeAll(kRequestNamingNoServer, sizeof kRequestNamingNoServer,
                                 std::chrono::milliseconds(millisecondsLeft(request.deadline)));
  // Ends the watch before the stream goes to the caller, which a late shutdown would break. An
  // expired deadline counts even if the write succeeded, since the socket is shut by then.
  if (deadline.finish()) sent = HQ_E_TIMEOUT;
  if (sent != HQ_OK) {
    *why = "the request could not be sent";
    return sent == HQ_E_TIMEOUT ? HQ_E_CLIENT_TIMEOUT : HQ_E_NONE_AVAILABLE;
  }
  *out = std::move(stream);
  return HQ_OK;
}

// The duplicate names the same socket, so shutting it down ends the connection even after the
// stream has closed its own descriptor, whose number may by then belong to something else.
BindDeadline::BindDeadline(int fd, BindClock::time_point deadline)
    : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
  if (fd_ < 0) return;  // nothing to watch with: the steps keep their own bounds
  watch_ = std::thread([this, deadline] {
    std::unique_lock lock(mutex_);
    // False only when the deadline passed with done_ still unset; a spurious wakeup just goes on
    // waiting.
    if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
      expired_ = true;
      ::shutdown(fd_, SHUT_RDWR);
    }
  });
}

bool BindDeadline::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  // Joined before the close, so the thread cannot shut down a reused descriptor number, and
  // expired_ can be read without the lock. A second call, as from the destructor, finds nothing to
  // join or close and returns the same answer.
  if (watch_.joinable()) watch_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return expired_;
}

}  // namespace hq::rux
