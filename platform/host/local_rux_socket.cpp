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
#include "platform/host/local_socket_file.h"
#include "platform/rux/transport/plain_stream.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr char16_t kPeerAddress[] = u"local";
// An accept that fails for want of descriptors or memory is tried again after this pause, so that
// exhaustion costs no CPU; clients wait in the backlog meanwhile.
constexpr int kExhaustedPauseMs = 100;

// The socket's folder (/run/srvhatch of /run/srvhatch/rux.sock), made for srvhatch's user alone
// when it is missing; only that last folder is made, and one that exists is left as it is.
bool makeSocketFolder(const std::string& path, std::string* error) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string folder = path.substr(0, slash);
  if (::mkdir(folder.c_str(), S_IRWXU) == 0 || errno == EEXIST) return true;
  *error = "cannot make the socket's folder " + folder + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool LocalRuxSocket::open(const std::string& path, std::string* error) {
  return makeSocketFolder(path, error) && openLocalSocketFile(path, S_IRUSR | S_IWUSR, &socket_, error);
}

bool LocalRuxSocket::start(RuxExtension* runtime, std::string* error) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    *error = socketPathError("cannot make the stop event of", socket_.path);
    return false;
  }
  runtime_ = runtime;
  acceptor_ = std::thread([this] { acceptLoop(); });
  HQ_LOG_TEXT(logger_, LOG_INFO, u"Remote calls are served on the local socket %hs",
              socket_.path.c_str());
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
  closeLocalSocketFile(&socket_);
}

// Waits for the stop event at most `milliseconds` (-1: no limit) or until a client connects;
// false once stopping.
bool LocalRuxSocket::pause(int milliseconds) {
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {socket_.fd, POLLIN, 0}};
  int count = milliseconds < 0 ? 2 : 1;
  while (::poll(fds, nfds_t(count), milliseconds) < 0)
    if (errno != EINTR) return false;
  return !(fds[0].revents & POLLIN);
}

void LocalRuxSocket::acceptLoop() {
  bool exhausted = false;
  while (pause(-1)) {
    int fd = ::accept4(socket_.fd, nullptr, nullptr, SOCK_CLOEXEC);  // a blocking socket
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
