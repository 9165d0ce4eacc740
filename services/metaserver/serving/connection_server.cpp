#include "services/metaserver/serving/connection_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hq/rux_metadata_class.h"
#include "platform/rux/transport/plain_stream.h"

namespace hq::meta {

namespace {

// An accept that fails for want of descriptors or memory is tried again after this pause.
constexpr int kExhaustedPauseMs = 100;
constexpr std::chrono::milliseconds kDrainTime{2000};

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// How the log names the peer of an accepted socket.
std::string peerTextOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "a peer";
  if (address.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return "local socket";
    return "local socket (uid " + std::to_string(credentials.uid) + ")";
  }
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))  // an IPv4 client of the dual-stack socket
      ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], host, sizeof host);
    else
      ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  } else if (address.ss_family == AF_INET) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// A listening TCP socket on every address: IPv6 taking IPv4 too, else IPv4 alone.
int listenTcp(uint16_t port, std::string* error) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int yes = 1, no = 0;
  if (fd >= 0) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, SOMAXCONN) == 0)
      return fd;
    if (errno == EADDRINUSE) {
      *error = systemError("cannot listen on port " + std::to_string(port));
      ::close(fd);
      return -1;
    }
    ::close(fd);
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd, SOMAXCONN) == 0)
    return fd;
  *error = systemError("cannot listen on port " + std::to_string(port));
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

bool ConnectionServer::openLocal(const std::string& path, std::string* error) {
  constexpr mode_t kEveryUser = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if (!openLocalSocketFile(path, kEveryUser, &local_, error)) return false;
  listenFd_ = local_.fd;
  return true;
}

bool ConnectionServer::openTcp(const std::string& port, const TlsServer* tls, std::string* error) {
  listenFd_ = listenTcp(uint16_t(std::stoul(port)), error);
  tls_ = tls;
  return listenFd_ >= 0;
}

bool ConnectionServer::start(std::string* error) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    *error = systemError("cannot make the stop event");
    return false;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void ConnectionServer::stop() {
  if (acceptor_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    acceptor_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  stopFd_ = -1;
  if (local_.fd >= 0)
    closeLocalSocketFile(&local_);
  else if (listenFd_ >= 0)
    ::close(listenFd_);
  listenFd_ = -1;
  std::list<std::unique_ptr<Slot>> slots;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& slot : slots_)
      if (slot->opening && slot->shutdownFd >= 0) ::shutdown(slot->shutdownFd, SHUT_RDWR);
    changed_.notify_all();
    slots.swap(slots_);
  }
  for (const auto& slot : slots) slot->thread.join();
}

size_t ConnectionServer::connections() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& slot : slots_) count += slot->done ? 0 : 1;
  return count;
}

// Waits for the stop event at most `milliseconds` (-1: no limit) or until a client connects;
// false once stopping.
bool ConnectionServer::pause(int milliseconds) {
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
  nfds_t count = milliseconds < 0 ? 2 : 1;
  while (::poll(fds, count, milliseconds) < 0)
    if (errno != EINTR) return false;
  return !(fds[0].revents & POLLIN);
}

void ConnectionServer::acceptLoop() {
  bool exhausted = false;
  while (pause(-1)) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);  // a blocking socket
    if (fd >= 0) {
      exhausted = false;
      admitSocket(fd);
      continue;
    }
    if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;
    if (!exhausted) log_->write(LogLevel::kWarn, systemError("A client cannot be accepted"));
    exhausted = true;
    if (!pause(kExhaustedPauseMs)) return;
  }
}

void ConnectionServer::admitSocket(int fd) {
  std::string peerText = peerTextOf(fd);
  std::lock_guard lock(mutex_);
  reapLocked();
  if (slots_.size() >= maxConnections_) {
    if (!full_)
      log_->write(LogLevel::kWarn, "A client (" + peerText +
                                       ") is refused: " + std::to_string(maxConnections_) +
                                       " connections are served already");
    full_ = true;
    ::close(fd);
    return;
  }
  full_ = false;
  auto slot = std::make_unique<Slot>();
  slot->shutdownFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  Slot* made = slot.get();
  slots_.push_back(std::move(slot));
  made->thread = std::thread([this, made, fd, peerText] { serve(made, fd, peerText); });
}

void ConnectionServer::reapLocked() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();  // it only returns after marking itself done
    it = slots_.erase(it);
  }
}

void ConnectionServer::serve(Slot* slot, int fd, std::string peerText) {
  std::unique_ptr<transport::RemoteConnection> connection;
  Status opened = open(fd, peerText, &connection);
  {
    std::lock_guard lock(mutex_);
    slot->opening = false;
  }
  if (opened == HQ_OK) hold(slot, *connection);
  connection.reset();
  finish(slot);
}

Status ConnectionServer::open(int fd, const std::string& peerText,
                              std::unique_ptr<transport::RemoteConnection>* connection) {
  std::unique_ptr<ByteStream> stream;
  if (tls_) {
    std::string why;
    if (Status status = tls_->accept(fd, &stream, &why); status != HQ_OK) {
      log_->write(LogLevel::kDebug, "The TLS handshake with " + peerText + " failed: " + why);
      return status;
    }
  } else {
    stream = transport::plainStream(fd);
  }
  bool judged = false;  // the admission logged its own refusal
  transport::ServerEndpoint endpoint;
  endpoint.clsid = kMetadataServerClsid;
  endpoint.admit = [&](const wire::Hello& hello, transport::PeerIdentity* peer,
                       transport::ServerEndpoint* chosen) -> Status {
    judged = true;
    std::string user;
    Status status = admission_->admit(hello, *peer, peerText, &user);
    if (status != HQ_OK) return status;
    chosen->root = std::make_shared<MetadataObject>(service_, user);
    chosen->rootIid = kRuxMetadataIid;
    std::lock_guard lock(mutex_);
    chosen->sessionId = ++sessions_;
    return HQ_OK;
  };
  transport::PeerIdentity peer;
  Status status = transport::acceptSession(std::move(stream), {}, endpoint,
                                           transport::ConnectionOptions{}, connection, &peer);
  if (status != HQ_OK && !judged) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", status);
    LogLevel level = status == HQ_E_CLOSED ? LogLevel::kDebug : LogLevel::kWarn;
    log_->write(level, "A session from " + peerText + " was refused: status " + text);
  }
  return status;
}

void ConnectionServer::hold(Slot* slot, transport::RemoteConnection& connection) {
  connection.onEnd([this, slot](Status) {
    std::lock_guard lock(mutex_);
    slot->ended = true;
    changed_.notify_all();
  });
  bool stopped;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || slot->ended; });
    stopped = !slot->ended;
  }
  if (stopped) connection.drain(kDrainTime);
  connection.close();
}

void ConnectionServer::finish(Slot* slot) {
  std::lock_guard lock(mutex_);
  if (slot->shutdownFd >= 0) ::close(slot->shutdownFd);
  slot->shutdownFd = -1;
  slot->done = true;
}

}  // namespace hq::meta
