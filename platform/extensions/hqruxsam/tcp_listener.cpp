#include "platform/extensions/hqruxsam/tcp_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/socket_address.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// One turn at a time accepts: the next turn does not see the same clients waiting while this one
// takes them.
constexpr uint32_t kAcceptEvents = EPOLLIN | EPOLLONESHOT;
// In the set but waiting for nothing: a suspended listener keeps its place without being woken.
constexpr uint32_t kDisarmed = EPOLLONESHOT;

uint32_t systemErrorOf(int error) {
  return error == EADDRINUSE ? HQ_SYSERR_ADDRESS_IN_USE : uint32_t(error);
}

// Shortages that trying again at once cannot mend: the accept waits for the retry timer.
bool isShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

const char* shortageText(int error) {
  switch (error) {
    case EMFILE: return "the process has no file descriptor left";
    case ENFILE: return "the system has no file descriptor left";
    default: return "the system has no memory left for sockets";
  }
}

sockaddr_storage localAddressOf(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return local;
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

// "Bridge, Operator": what a port serves, for the line that says it listens.
std::string protocolNames(const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]) {
  static constexpr struct {
    uint32_t kind;
    const char* name;
  } kNames[] = {{HQ_PROTO_BRIDGE, "Bridge"},
                {HQ_PROTO_CONNECT_BACK, "Connect Back"},
                {HQ_PROTO_OPERATOR, "Operator"},
                {HQ_PROTO_UUID, "UUID"}};
  std::string names;
  for (const auto& row : kNames)
    if (protocols[row.kind]) names += (names.empty() ? "" : ", ") + std::string(row.name);
  return names.empty() ? "no protocol yet" : names;
}

}  // namespace

TcpListener* TcpListener::create(ListenerHost& host, const char16_t* name, uint32_t nameLength,
                                 uint16_t port, const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
                                 std::shared_ptr<PortLoad> load,
                                 const AddressTaken& taken, uint32_t* systemError) {
  int error = EADDRNOTAVAIL;
  for (const BindAddress& address : bindAddresses(name, nameLength, port)) {
    int fd = bindSocket(address);
    if (fd >= 0) {
      sockaddr_storage bound = localAddressOf(fd);
      if (!taken(bound)) {
        auto* listener = new TcpListener(host, fd, bound, std::u16string_view(name, nameLength),
                                         port, protocols, std::move(load));
        if (listener->retry_.open()) return listener;
        error = errno;
        delete listener;
        break;
      }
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
                         std::u16string_view name, uint16_t requestedPort,
                         const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
                         std::shared_ptr<PortLoad> load)
    : host_(host),
      fd_(fd),
      bound_(bound),
      port_(addressPort(bound)),
      name_(name),
      requestedPort_(requestedPort),
      load_(std::move(load)) {
  std::memcpy(protocols_, protocols, sizeof(protocols_));
}

bool TcpListener::overlaps(const sockaddr_storage& other) const {
  if (addressPort(other) != port_) return false;
  return isAnyAddress(bound_) || isAnyAddress(other) || sameHost(bound_, other);
}

bool TcpListener::madeFor(std::u16string_view name, uint16_t port) const {
  return port == requestedPort_ && name == name_;
}

Status TcpListener::start(uint32_t, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return HQ_OK;
  if (!listening_) {
    if (::listen(fd_, SOMAXCONN) != 0) return HQ_E_SOCKET;
    // Once per socket: one taken back after a refresh listened all along.
    std::u16string address = addressText(bound_);
    HQ_LOG_TEXT(host_.logger(), LOG_INFO, "Port %u listens at %.*s (%hs)", uint32_t{port_},
                int(address.size()), address.c_str(), protocolNames(protocols_).c_str());
  }
  listening_ = true;
  // Clients that waited in the backlog while the listener was carried are taken at once.
  Status status = watched_ ? host_.reactor().modify(fd_, kAcceptEvents, this)
                           : host_.reactor().add(fd_, kAcceptEvents, this);
  if (status == HQ_OK) started_ = watched_ = true;
  return status;
}

void TcpListener::destroy() {
  if (!host_.keep(this)) close();
}

void TcpListener::suspend() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  if (watched_) host_.reactor().modify(fd_, kDisarmed, this);
}

void TcpListener::takeBack(const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(protocols_, protocols, sizeof(protocols_));
}

void TcpListener::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watched_) host_.reactor().remove(fd_);
    retry_.remove(host_.reactor());
    ::close(fd_);
    fd_ = -1;
    started_ = false;
  }
  // A turn may still hold an event of the socket or of the retry timer (which may have joined the
  // set without the socket): the listener is freed once those turns are over.
  host_.reactor().retire([this] { delete this; });
}

void TcpListener::onEvents(uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The event may be the retry timer's or the socket's: either way the accept is tried.
  retry_.drain();
  while (acceptingLocked()) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) {
      takeLocked(client, peer);
      continue;
    }
    int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    if (isShortage(error)) return pauseLocked(error);
    // Nothing more waiting: every client that came was taken, so a shortage is over.
    if (exhausted_ && (error == EAGAIN || error == EWOULDBLOCK)) {
      HQ_LOG_TEXT(host_.logger(), LOG_INFO, "Port %u accepts connections again", uint32_t{port_});
      exhausted_ = false;
    }
    host_.reactor().modify(fd_, kAcceptEvents, this);
    return;
  }
}

void TcpListener::takeLocked(int client, const sockaddr_storage& peer) {
  // Every protocol here is request and reply: a small write that follows another must not wait
  // for the peer's delayed acknowledgement.
  int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!load_->take()) {
    // A launched server connecting back must not lose to connections that say nothing.
    if (!load_->roomForKnown() || !host_.makeRoom(*load_, port_)) return refuseLocked(client);
    load_->takeOver();
    host_.adopt(client, peer, port_, protocols_, PortSlot(load_));
    return;
  }
  if (full_)
    HQ_LOG_TEXT(host_.logger(), LOG_INFO, "Port %u is below its limit of %u connections again",
                uint32_t{port_}, load_->cap());
  full_ = false;
  host_.adopt(client, peer, port_, protocols_, PortSlot(load_));
}

void TcpListener::refuseLocked(int client) {
  if (!full_)
    HQ_LOG_TEXT(host_.logger(), LOG_WARN,
                "Port %u holds %u connections, its limit; further clients are closed at once "
                "until some end",
                uint32_t{port_}, load_->cap());
  full_ = true;
  // What the client sent with its connect is read first, so that the close is an orderly one
  // rather than a reset.
  uint8_t discard[4096];
  for (uint32_t read = 0; read < kInputLimit;) {
    ssize_t n = ::recv(client, discard, sizeof discard, MSG_DONTWAIT);
    if (n <= 0) break;
    read += uint32_t(n);
  }
  ::close(client);
}

void TcpListener::pauseLocked(int error) {
  if (!exhausted_)
    HQ_LOG_TEXT(host_.logger(), LOG_WARN,
                "Port %u stops accepting connections: %hs; it tries again every %u ms",
                uint32_t{port_}, shortageText(error), uint32_t{kAcceptPauseMs});
  exhausted_ = true;
  // Without a timer the socket is armed again: a busy retry is still better than none.
  if (retry_.arm(host_.reactor(), kAcceptPauseMs, this) != HQ_OK)
    host_.reactor().modify(fd_, kAcceptEvents, this);
}

}  // namespace hq
