// What a connection's peer owes it, and by when: its first message, its TLS handshake, the queued
// output it is to take, its close while lingering, and the hand-over a Bridge conversation waits
// for. The stall watch looks at the connection exactly while it owes something.
#include "platform/extensions/hqruxsam/connection.h"

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <mutex>

#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/stall_watch.h"
#include "runtime/frame/log.h"

namespace hq {

void ConnectionImpl::watchPeerLocked() {
  // A handshake under way is owed too: a client that stops inside it must not keep its place.
  bool owed = fd_ >= 0 && !errorSeen_ &&
              (outputPendingLocked() || lingering_ || handshakingLocked() || awaitingHandOver_ ||
               awaitingFirst_ || awaitingAnswer_);
  if (owed == peerWatched_) return;
  peerWatched_ = owed;
  if (owed) host_.stallWatch().add(this);
  else host_.stallWatch().remove(this);
}

void ConnectionImpl::checkPeer(Clock::time_point now, std::chrono::milliseconds sendTimeout) {
  bool firstOverdue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    firstOverdue = firstMessageOverdueLocked(now);
  }
  if (firstOverdue) {
    // A silent peer must not keep its place, nor its descriptor, for ever.
    HQ_LOG_TEXT(host_.logger(), LOG_INFO,
                "Connection %u from %.*s on port %u ends: its first message did not come whole "
                "in time",
                id, int(peerText_.size()), peerText_.c_str(), uint32_t{localPort});
    end(HQ_E_TIMEOUT);
    return;
  }
  if (endOverdueHandshake(now, sendTimeout)) return;
  bool handOverOverdue = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (awaitingHandOver_ && now >= handOverDeadline_) {
      awaitingHandOver_ = false;
      handOverOverdue = true;
      watchPeerLocked();
    }
  }
  if (handOverOverdue) {
    bridgeWaitEnded(*bridge_, HQ_E_TIMEOUT);
    return;
  }
  bool runAbort = false, endOwned = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || errorSeen_) return;
    if (answerOverdueLocked(now)) {
      resetOnCloseLocked();
      failStalledLocked(&runAbort, &endOwned);
    } else if (lingering_) {
      // What the system still holds for the peer, the end of stream among it: while it shrinks
      // the peer is reading; once it is gone the peer has everything and only its close is
      // awaited.
      int unsent = 0;
      if (::ioctl(fd_, SIOCOUTQ, &unsent) != 0) unsent = 0;
      if (unsent < lastUnsent_) lastProgress_ = now;
      lastUnsent_ = unsent;
      auto allowed = unsent > 0 ? sendTimeout : std::chrono::milliseconds(kLingerAfterDeliveryMs);
      if (now - lastProgress_ < allowed) return;
      if (unsent > 0) resetOnCloseLocked();
      closeSocketLocked();
      return;
    } else if (outputPendingLocked() && now - lastProgress_ >= sendTimeout) {
      resetOnCloseLocked();
      if (draining_) closeSocketLocked();
      else failStalledLocked(&runAbort, &endOwned);
    }
  }
  if (endOwned) end(HQ_E_TIMEOUT);
  if (runAbort) host_.dispatch(this);
}

bool ConnectionImpl::answerOverdueLocked(Clock::time_point now) {
  if (!awaitingAnswer_ || now < answerDeadline_) return false;
  awaitingAnswer_ = false;
  watchPeerLocked();
  return true;
}

bool ConnectionImpl::endOverdueHandshake(Clock::time_point now,
                                         std::chrono::milliseconds sendTimeout) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || errorSeen_ || !handshakingLocked() || outputPendingLocked()) return false;
    if (now - handshakeStart_ < sendTimeout) return true;
    logRefusal("its TLS handshake did not complete within the send time-out");
    errorSeen_ = true;
    resetOnCloseLocked();
    watchPeerLocked();
  }
  end(HQ_E_TIMEOUT);
  return true;
}

bool ConnectionImpl::firstMessageOverdueLocked(Clock::time_point now) {
  if (!awaitingFirst_ || now < firstDeadline_ || fd_ < 0 || status.load() != 0) return false;
  awaitingFirst_ = false;
  watchPeerLocked();
  return true;
}

void ConnectionImpl::failStalledLocked(bool* runAbort, bool* endOwned) {
  errorSeen_ = true;
  std::vector<uint8_t>().swap(out_);
  outSent_ = 0;
  watchPeerLocked();
  if (phase_ == Phase::Owned || phase_ == Phase::Relaying) {
    *endOwned = true;
  } else if (!busy_ && !abortDelivered_ &&
             (phase_ == Phase::Accepting || phase_ == Phase::Conversing)) {
    abortDelivered_ = *runAbort = true;
    queueLocked(JobKind::Abort);
  }
  // Otherwise the entry running now is followed by the abort.
}

void ConnectionImpl::awaitFirstMessage(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  firstDeadline_ = deadline;
  awaitingFirst_ = fd_ >= 0;
  watchPeerLocked();
}

void ConnectionImpl::firstMessageGoesOn() {
  std::lock_guard<std::mutex> lock(mutex_);
  awaitingFirst_ = fd_ >= 0 && status.load() == 0;
  watchPeerLocked();
}

Status ConnectionImpl::awaitAnswer(uint32_t timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || errorSeen_ || closeRequested_ || status.load() != 0) return HQ_E_CLOSED;
  awaitingAnswer_ = timeoutMs != 0;
  answerDeadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
  watchPeerLocked();
  return HQ_OK;
}

void ConnectionImpl::awaitHandOver(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection that ended meanwhile has nobody to wait for.
  if (fd_ < 0 || handedOver_ || draining_ || status.load() != 0) return;
  awaitingHandOver_ = true;
  handOverDeadline_ = deadline;
  watchPeerLocked();
  rearmLocked();
}

void ConnectionImpl::resumeParked() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status.load() != 0 || fd_ < 0) return;
    if (busy_) {
      resumeOwed_ = true;
      return;
    }
    queueLocked(JobKind::Resume);
  }
  host_.dispatch(this);
}

bool ConnectionImpl::waitEndedByClientLocked(uint32_t events) {
  if (!awaitingHandOver_ || !(errorSeen_ || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))))
    return false;
  awaitingHandOver_ = false;
  watchPeerLocked();
  return true;
}

}  // namespace hq
