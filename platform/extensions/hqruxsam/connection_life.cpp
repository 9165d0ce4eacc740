// A connection's life: its references, the reactor's readiness, and the entries it queues for
// the callback threads, one at a time.
#include "platform/extensions/hqruxsam/connection.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/connection_table.h"
#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/stall_watch.h"

namespace hq {

namespace {

// One more on a count that has not fallen to 0; false once it has (what it counts is going).
bool countUpUnlessGone(std::atomic<int32_t>& count) {
  int32_t value = count.load();
  do {
    if (value <= 0) return false;
  } while (!count.compare_exchange_weak(value, value + 1));
  return true;
}

}  // namespace

ConnectionImpl::ConnectionImpl(ConnectionHost& host, int fd, uint16_t port,
                               const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT], std::u16string peer,
                               uint16_t peerPort)
    : host_(host), peerText_(std::move(peer)), peerPort_(peerPort), fd_(fd) {
  std::memcpy(protocols_, protocols, sizeof(protocols_));
  localPort = port;
  peerAddress = peerText_.c_str();
  peerAddressLength = uint32_t(peerText_.size());
  id = host_.table().insert(this);
}

ConnectionImpl::~ConnectionImpl() {
  if (peerWatched_) host_.stallWatch().remove(this);
  host_.table().erase(id);
  if (fd_ >= 0) ::close(fd_);
  for (int end : {childEnd_, localEnd_})
    if (end >= 0) ::close(end);
}

void ConnectionImpl::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readWanted_ = false;
    queueLocked(JobKind::Accept);
  }
  host_.dispatch(this);
}

void ConnectionImpl::queueLocked(JobKind kind) {
  busy_ = true;
  job_ = kind;
}

void ConnectionImpl::addRef() { refs_.fetch_add(1); }

bool ConnectionImpl::tryAddRef() { return countUpUnlessGone(refs_); }

void ConnectionImpl::release() {
  int32_t value = refs_.load();
  do {
    if (value <= 0) return;  // one release too many: the connection already ended
  } while (!refs_.compare_exchange_weak(value, value - 1));
  if (value != 1) return;
  bool runNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::Ended;
    if (busy_) {
      endPending_ = true;
    } else {
      queueLocked(JobKind::End);
      runNow = true;
    }
  }
  if (runNow) host_.dispatch(this);
}

void ConnectionImpl::end(Status reason) {
  uint32_t expected = 0;
  if (status.compare_exchange_strong(expected, reason ? reason : HQ_E_CLOSED)) release();
}

bool ConnectionImpl::tryRetain() { return countUpUnlessGone(life_); }

void ConnectionImpl::dropLife() {
  if (life_.fetch_sub(1) == 1) delete this;
}

bool ConnectionImpl::closing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeRequested_ || status.load() != 0;
}

Status ConnectionImpl::rearm(uint32_t flags) {
  bool reportNow;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == Phase::Owned && record) phase_ = Phase::Conversing;
    // A handler that attached its record may ask from inside the accept.
    bool taking = phase_ == Phase::Accepting && record;
    if (phase_ != Phase::Conversing && !taking) return HQ_E_CLOSED;
    outputWanted_ = flags & HQ_REARM_OUTPUT;
    readWanted_ = !outputWanted_;
    // Inside an entry, its finish hands the report on.
    reportNow = !busy_ && queueOutputReportLocked();
    if (!reportNow && !busy_ && readWanted_ && plainWaitingLocked()) {
      readWanted_ = false;
      queueLocked(JobKind::DataReport);
      reportNow = true;
    }
    if (!reportNow && !rearmLocked()) return HQ_E_SOCKET;
  }
  if (reportNow) host_.dispatch(this);
  return HQ_OK;
}

bool ConnectionImpl::rearmLocked() {
  // A socket in error stays disarmed: its abort is owed, and its events would only repeat.
  if (fd_ < 0 || errorSeen_) return true;
  uint32_t events = EPOLLONESHOT;
  if (outputPendingLocked()) events |= EPOLLOUT;
  bool reading = (phase_ == Phase::Accepting || phase_ == Phase::Conversing) && !handedOver_;
  // A peer that does not read its answers is not served more input: its queue stays bounded.
  if (reading && readWanted_ && !busy_ && !draining_ && !(peerClosed_ && abortDelivered_) &&
      outputRoomLocked())
    events |= EPOLLIN | EPOLLRDHUP;
  if (lingering_) events |= EPOLLIN | EPOLLRDHUP;
  // Waiting for the hand-over only the client's end is looked for: its bytes are the server's.
  if (awaitingHandOver_) events |= EPOLLRDHUP;
  if (phase_ == Phase::Relaying && !draining_ && !clientDone_ &&
      toLocal_.size() - toLocalSent_ < kRelayBuffer)
    events |= EPOLLIN | EPOLLRDHUP;
  if (watched_) {
    host_.reactor().modify(fd_, events, this);
    return true;
  }
  if (host_.reactor().add(fd_, events, this) != HQ_OK) return false;
  watched_ = true;
  retain();  // the watch's share, dropped once the reactor can no longer name it
  return true;
}

void ConnectionImpl::onEvents(uint32_t events) {
  bool runJobNow = false, endByClose = false, clientGone = false, relayOver = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return;
    if (events & EPOLLOUT) flushLocked();
    if (events & (EPOLLERR | EPOLLHUP)) errorSeen_ = true;
    if (lingering_) {
      if (errorSeen_) closeSocketLocked();
      else discardInputLocked();
      if (fd_ >= 0 && !rearmLocked()) closeSocketLocked();
      return;
    }
    if (draining_) {
      if (errorSeen_) closeSocketLocked();
      else if (!outputPendingLocked()) startLingerLocked();
      else rearmLocked();
      return;
    }
    if (phase_ == Phase::Relaying) relayOver = relayClientLocked(events);
    clientGone = waitEndedByClientLocked(events);
    if (closeRequested_ && !closeEnded_ && (!outputPendingLocked() || errorSeen_))
      closeEnded_ = endByClose = true;
    bool open = (phase_ == Phase::Accepting || phase_ == Phase::Conversing) && !handedOver_;
    if (!busy_ && open) {
      if (errorSeen_ && !abortDelivered_) {
        abortDelivered_ = runJobNow = true;
        queueLocked(JobKind::Abort);
      } else if (queueOutputReportLocked()) {
        runJobNow = true;
      } else if (readWanted_ && ((events & (EPOLLIN | EPOLLRDHUP)) || plainWaitingLocked())) {
        readWanted_ = false;
        runJobNow = true;
        queueLocked(phase_ == Phase::Accepting ? JobKind::Accept : JobKind::DataReport);
      }
    }
    rearmLocked();
  }
  if (clientGone) bridgeWaitEnded(*bridge_, HQ_E_CLOSED);
  if (endByClose || relayOver) end(HQ_E_CLOSED);
  if (runJobNow) host_.dispatch(this);
}

void ConnectionImpl::runQueuedJob() {
  JobKind kind;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kind = job_;
  }
  switch (kind) {
    case JobKind::Accept: runAccept(); break;
    case JobKind::DataReport: runDataReport(); break;
    case JobKind::Abort: runAbort(); break;
    case JobKind::End: runEnd(); return;
    case JobKind::Resume:
      if (bridge_) resumeBridge(*this, *bridge_);
      break;
  }
  finishJob();
}

void ConnectionImpl::finishJob() {
  bool endNow = false, runNext = false, unwatched = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    if (endPending_) {
      endPending_ = false;
      endNow = true;
      queueLocked(JobKind::End);
    } else if (resumeOwed_) {
      resumeOwed_ = false;
      runNext = true;
      queueLocked(JobKind::Resume);
    } else if (phase_ == Phase::Accepting || phase_ == Phase::Conversing) {
      // A peer that reset, or closed without the conversation ending, is reported once. A peer
      // that only closed its sending side may still read the reply under way.
      bool owed = errorSeen_ || (peerClosed_ && phase_ == Phase::Conversing && !outputWanted_);
      if (owed && !abortDelivered_) {
        abortDelivered_ = runNext = true;
        queueLocked(JobKind::Abort);
      } else if (queueOutputReportLocked()) {
        runNext = true;
      } else if (!outputWanted_ && plainWaitingLocked()) {
        runNext = true;
        queueLocked(JobKind::DataReport);
      } else if (!outputWanted_) {
        readWanted_ = true;
      }
    }
    if (!busy_) unwatched = !rearmLocked();
  }
  // Never told of readiness again, the connection could not go on.
  if (unwatched) end(HQ_E_SOCKET);
  // The end follows on this thread: it is this connection's next entry anyway, and the socket
  // closes right after the last answer instead of after another thread's wake-up.
  if (endNow) runEnd();
  if (runNext) host_.dispatch(this);
}

void ConnectionImpl::forceClose() {
  ConversationRecord* ended = recordDestroyed_ ? nullptr : record;
  recordDestroyed_ = true;
  if (ended && ended->destroy) ended->destroy(ended);
  delete this;
}

}  // namespace hq
