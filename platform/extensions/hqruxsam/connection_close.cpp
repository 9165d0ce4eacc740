// A connection's close: the last entry, the graceful end (the sending side shut down, input
// dropped until the peer closes), the reset of a peer that took nothing, and the socket's close.
#include "platform/extensions/hqruxsam/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/listener_limits.h"

namespace hq {

Status ConnectionImpl::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closeRequested_) return HQ_OK;
    closeRequested_ = true;
    if (outputPendingLocked() && !errorSeen_) return HQ_OK;  // the reactor ends it once drained
    closeEnded_ = true;
  }
  end(HQ_E_CLOSED);
  return HQ_OK;
}

void ConnectionImpl::runEnd() {
  ConversationRecord* ended = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recordDestroyed_) ended = record;
    recordDestroyed_ = true;
  }
  if (ended && ended->destroy) ended->destroy(ended);
  // The conversation's end: a wait for the server that ended refused tells the client why, with
  // every message posted for it until the last holder let go.
  if (bridge_) bridgeFarewell(*this, *bridge_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    draining_ = true;
    busy_ = false;
    awaitingHandOver_ = false;
    closeRelayLocked();
    sendCloseNotifyLocked();  // the graceful close of a TLS connection begins with it
    if (errorSeen_) closeSocketLocked();
    else if (!outputPendingLocked()) startLingerLocked();
    else if (!rearmLocked()) closeSocketLocked();
  }
  dropLife();  // the share of the references, all gone now
}

void ConnectionImpl::startLingerLocked() {
  // A peer that closed its side sends nothing more, so nothing can make the system reset the
  // connection: the close alone delivers the rest.
  if (handedOver_ || peerClosed_ || ::shutdown(fd_, SHUT_WR) != 0) {
    closeSocketLocked();
    return;
  }
  lingering_ = true;
  lastProgress_ = Clock::now();
  lastUnsent_ = INT_MAX;
  discarded_ = 0;
  discardInputLocked();
  if (fd_ < 0) return;
  watchPeerLocked();
  if (!rearmLocked()) closeSocketLocked();
}

void ConnectionImpl::discardInputLocked() {
  uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0 && (discarded_ += uint64_t(n)) <= kLingerInputLimit) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The peer closed, failed, or sends more than a connection that has ended reads.
    closeSocketLocked();
    return;
  }
}

void ConnectionImpl::resetOnCloseLocked() {
  // Closed in the ordinary way, the socket would keep what the peer never took, and try to
  // deliver it for minutes after the connection is gone.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void ConnectionImpl::closeSocketLocked() {
  if (fd_ < 0) return;
  closeRelayLocked();
  if (watched_) host_.reactor().remove(fd_);
  ::close(fd_);
  fd_ = -1;
  lingering_ = false;
  awaitingHandOver_ = false;
  awaitingFirst_ = false;
  awaitingAnswer_ = false;
  slot_.giveBack();
  // A retired connection may wait for the reactor's next readiness before it is freed: it keeps
  // no buffers meanwhile.
  std::vector<uint8_t>().swap(out_);
  outSent_ = 0;
  std::vector<uint8_t>().swap(acceptBuffer_);
  watchPeerLocked();
  if (watched_) host_.reactor().retire([this] { dropLife(); });
}

void ConnectionImpl::markHandedOver() {
  std::lock_guard<std::mutex> lock(mutex_);
  handedOver_ = true;
  awaitingHandOver_ = false;
  watchPeerLocked();
  rearmLocked();
}

bool ConnectionImpl::endUnknown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::Accepting || fd_ < 0 || status.load() != 0) return false;
    awaitingFirst_ = false;
    watchPeerLocked();
  }
  end(HQ_E_CLOSED);
  return true;
}

}  // namespace hq
