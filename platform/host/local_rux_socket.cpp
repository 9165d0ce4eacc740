#include "platform/host/local_rux_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "hq/rux.h"
#include "platform/rux/transport/plain_stream.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr char16_t kPeerAddress[] = u"local";
// An accept that fails for want of descriptors or memory is tried again after this pause, so that
// exhaustion costs no CPU; clients wait in the backlog meanwhile.
constexpr int kExhaustedPauseMs = 100;

std::string systemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool addressOf(const std::string& path, sockaddr_un* address, std::string* error) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    *error = "the socket path must hold 1 to " + std::to_string(sizeof address->sun_path - 1) +
             " bytes: " + path;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A socket file nobody listens on any more is removed; a served one, or any other file, stays
// and stops the start.
bool clearStale(const std::string& path, const sockaddr_un& address, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = systemError("cannot look at", path);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *error = path + " exists and is not a socket";
    return false;
  }
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) {
    *error = systemError("cannot make a socket to probe", path);
    return false;
  }
  int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int why = errno;
  ::close(probe);
  if (rc == 0 || why == EAGAIN) {
    *error = "another process serves the socket " + path;
    return false;
  }
  if (why != ECONNREFUSED) {
    errno = why;
    *error = systemError("cannot probe the socket", path);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    *error = systemError("cannot remove the stale socket", path);
    return false;
  }
  return true;
}

}  // namespace

bool LocalRuxSocket::open(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!addressOf(path, &address, error) || !clearStale(path, address, error)) return false;
  // Not blocking: a client that leaves between the readiness and the accept must not hold the
  // accepting thread, which the stop joins.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = systemError("cannot make the socket", path);
    return false;
  }
  // The file takes the socket's mode (less the umask) when bind makes it: it is never wider
  // than 0600, not even for a moment. A umask that took the owner's bits too is undone after.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = systemError("cannot bind the socket", path);
    ::close(fd);
    return false;
  }
  struct stat st {};
  bool made = ::lstat(path.c_str(), &st) == 0 && ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0 &&
              ::listen(fd, SOMAXCONN) == 0;
  if (!made || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    *error = made ? path + " was made reachable by others" : systemError("cannot listen on", path);
    ::unlink(path.c_str());
    ::close(fd);
    return false;
  }
  path_ = path;
  listenFd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool LocalRuxSocket::start(RuxExtension* runtime, std::string* error) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    *error = systemError("cannot make the stop event of", path_);
    return false;
  }
  runtime_ = runtime;
  acceptor_ = std::thread([this] { acceptLoop(); });
  HQ_LOG_TEXT(logger_, LOG_INFO, u"Remote calls are served on the local socket %hs", path_.c_str());
  return true;
}

void LocalRuxSocket::close() {
  if (acceptor_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    acceptor_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  stopFd_ = -1;
  if (listenFd_ < 0) return;
  ::close(listenFd_);
  listenFd_ = -1;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    ::unlink(path_.c_str());
}

// Waits for the stop event at most `milliseconds` (-1: no limit) or until a client connects;
// false once stopping.
bool LocalRuxSocket::pause(int milliseconds) {
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
  int count = milliseconds < 0 ? 2 : 1;
  while (::poll(fds, nfds_t(count), milliseconds) < 0)
    if (errno != EINTR) return false;
  return !(fds[0].revents & POLLIN);
}

void LocalRuxSocket::acceptLoop() {
  bool exhausted = false;
  while (pause(-1)) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);  // a blocking socket
    if (fd >= 0) {
      exhausted = false;
      handOver(fd);
      continue;
    }
    if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;
    if (!exhausted)
      HQ_LOG_TEXT(logger_, LOG_WARN, u"The local socket cannot accept a client: %hs",
                  std::strerror(errno));
    exhausted = true;
    if (!pause(kExhaustedPauseMs)) return;
  }
}

void LocalRuxSocket::handOver(int fd) {
  Status status = runtime_->serveConnection(transport::plainStream(fd).release(), nullptr, 0,
                                            kPeerAddress, uint32_t(std::size(kPeerAddress) - 1));
  if (status != HQ_OK)
    HQ_LOG_TEXT(logger_, LOG_WARN, u"A client of the local socket is not served: status 0x%8.8x",
                status);
}

}  // namespace hq
