// The relay of an encrypted client handed to a launched server: the server has one end of a
// socket pair, the listener the other, and the reactor moves the bytes between that end and the
// TLS session of the client, each way bounded (the client is not read while kRelayBuffer bytes
// wait for the server; the server is not read while the client's output queue is at its resume
// mark), with no thread of its own. Everything here runs under the connection's lock.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/connection.h"
#include "platform/extensions/hqruxsam/listener_limits.h"

namespace hq {

namespace {

constexpr size_t kRelayChunk = 16 * 1024;  // a whole record

}  // namespace

Status ConnectionImpl::childEnd(int* fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  *fd = -1;
  if (fd_ < 0 || draining_ || !tls_) return HQ_E_CLOSED;
  if (childEnd_ < 0) {
    if (localEnd_ >= 0) return HQ_E_CLOSED;  // the child had its end already
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return HQ_E_SOCKET;
    // The child's end stays blocking, as a server expects of the socket it is handed.
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    childEnd_ = pair[0];
    localEnd_ = pair[1];
  }
  *fd = childEnd_;
  return HQ_OK;
}

void ConnectionImpl::startRelay() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    awaitingHandOver_ = false;
    failed = fd_ < 0 || draining_ || !tls_ || localEnd_ < 0;
    if (!failed) {
      // The launched server holds its own copy of its end now.
      ::close(childEnd_);
      childEnd_ = -1;
      phase_ = Phase::Relaying;
      // What the client sent after its request and nobody took goes first.
      if (bridge_) toLocal_.swap(bridge_->preread);
      size_t have = toLocal_.size();
      toLocal_.resize(have + tls_->plainSize());
      tls_->readPlain(toLocal_.data() + have, toLocal_.size() - have);
      clientDone_ = peerClosed_;
      relayToLocalLocked();
      watchPeerLocked();
      rearmRelayLocked();
      failed = !localWatched_ || !rearmLocked();
    }
  }
  if (failed) end(HQ_E_SOCKET);
}

bool ConnectionImpl::relayClientLocked(uint32_t events) {
  if (!errorSeen_ && (events & (EPOLLIN | EPOLLRDHUP))) relayFromClientLocked();
  // Output to the client drained: the server may be read again.
  if (!errorSeen_ && !relayOver_) rearmRelayLocked();
  return errorSeen_ || relayOver_;
}

void ConnectionImpl::onRelayEvents(uint32_t events) {
  bool over;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::Relaying || localEnd_ < 0 || draining_) return;
    if (events & EPOLLOUT) relayToLocalLocked();
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) relayFromLocalLocked();
    over = relayOver_ || errorSeen_;
    if (!over) {
      rearmRelayLocked();
      rearmLocked();
    }
  }
  // The server ended (or failed): the client gets what is queued, then the close_notify.
  if (over) end(HQ_E_CLOSED);
}

void ConnectionImpl::relayFromClientLocked() {
  uint8_t chunk[kRelayChunk];
  while (!clientDone_ && toLocal_.size() - toLocalSent_ < kRelayBuffer) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (feedTlsLocked(chunk, size_t(n)) != HQ_OK) {
        errorSeen_ = true;
        return;
      }
      size_t have = toLocal_.size();
      toLocal_.resize(have + tls_->plainSize());
      tls_->readPlain(toLocal_.data() + have, toLocal_.size() - have);
      clientDone_ = peerClosed_;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0) {
      clientDone_ = peerClosed_ = true;
      break;
    }
    errorSeen_ = true;
    return;
  }
  relayToLocalLocked();
}

void ConnectionImpl::relayToLocalLocked() {
  while (localEnd_ >= 0 && toLocalSent_ < toLocal_.size()) {
    ssize_t n = ::send(localEnd_, toLocal_.data() + toLocalSent_, toLocal_.size() - toLocalSent_,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      toLocalSent_ += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    relayOver_ = true;  // the server closed its end
    return;
  }
  toLocal_.clear();
  toLocalSent_ = 0;
  // Everything the client sent is with the server: so is the client's end.
  if (clientDone_ && !localShut_ && localEnd_ >= 0) {
    ::shutdown(localEnd_, SHUT_WR);
    localShut_ = true;
  }
}

void ConnectionImpl::relayFromLocalLocked() {
  uint8_t chunk[kRelayChunk];
  while (!relayOver_ && !errorSeen_ && outputRoomLocked()) {
    ssize_t n = ::recv(localEnd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      std::vector<uint8_t> sealed;
      if (tls_->seal(chunk, size_t(n), &sealed) != HQ_OK) {
        errorSeen_ = true;
        return;
      }
      queueOutputLocked(sealed.data(), sealed.size());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    relayOver_ = true;  // the server's end, or its failure
  }
}

void ConnectionImpl::rearmRelayLocked() {
  if (localEnd_ < 0) return;
  uint32_t events = EPOLLONESHOT;
  if (toLocalSent_ < toLocal_.size()) events |= EPOLLOUT;
  if (!relayOver_ && outputRoomLocked()) events |= EPOLLIN | EPOLLRDHUP;
  if (localWatched_) {
    host_.reactor().modify(localEnd_, events, &relayWatch_);
    return;
  }
  if (host_.reactor().add(localEnd_, events, &relayWatch_) != HQ_OK) return;
  localWatched_ = true;
  retain();  // the watch's share, dropped once the reactor can no longer name it
}

void ConnectionImpl::closeRelayLocked() {
  if (childEnd_ >= 0) ::close(childEnd_);
  childEnd_ = -1;
  if (localEnd_ < 0) return;
  if (localWatched_) host_.reactor().remove(localEnd_);
  ::close(localEnd_);
  localEnd_ = -1;
  std::vector<uint8_t>().swap(toLocal_);
  toLocalSent_ = 0;
  if (localWatched_) host_.reactor().retire([this] { dropLife(); });
  localWatched_ = false;
}

}  // namespace hq
