#include "platform/extensions/hqruxsam/connection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/extensions/hqruxsam/bridge_answer.h"
#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/extensions/hqruxsam/connection_table.h"
#include "platform/extensions/hqruxsam/listener_limits.h"
#include "platform/extensions/hqruxsam/protocol_sniff.h"
#include "platform/extensions/hqruxsam/stall_watch.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

constexpr size_t kCompactAfter = 64 * 1024;

}  // namespace

ConnectionImpl::ConnectionImpl(ConnectionHost& host, int fd, uint16_t port,
                               const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT], bool tlsOnly,
                               std::u16string peer)
    : host_(host), peerText_(std::move(peer)), fd_(fd), tlsOnly_(tlsOnly) {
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

bool ConnectionImpl::tryAddRef() {
  int32_t value = refs_.load();
  do {
    if (value <= 0) return false;
  } while (!refs_.compare_exchange_weak(value, value + 1));
  return true;
}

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

bool ConnectionImpl::tryRetain() {
  int32_t value = life_.load();
  do {
    if (value <= 0) return false;
  } while (!life_.compare_exchange_weak(value, value + 1));
  return true;
}

void ConnectionImpl::dropLife() {
  if (life_.fetch_sub(1) == 1) delete this;
}

Status ConnectionImpl::read(void* dest, uint64_t* count, uint32_t flags, uint64_t) {
  return readUntil(dest, count, flags & HQ_READ_PARTIAL,
                   Clock::now() + std::chrono::milliseconds(kReadTimeoutMs));
}

Status ConnectionImpl::readNow(void* dest, uint64_t* count) {
  // A deadline that has passed: whatever the socket holds now, and no wait.
  Status status = readUntil(dest, count, true, Clock::time_point());
  return status == HQ_E_TIMEOUT ? HQ_OK : status;
}

Status ConnectionImpl::readUntil(void* dest, uint64_t* count, bool partial,
                                 Clock::time_point deadline) {
  const uint64_t want = *count;
  *count = 0;
  int fd;
  bool encrypted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || errorSeen_ || handedOver_) return HQ_E_CLOSED;
    fd = fd_;
    encrypted = tls_ != nullptr;
  }
  if (encrypted) return readTls(static_cast<uint8_t*>(dest), want, partial, deadline, count);
  uint64_t got = 0;
  Status result = HQ_OK;
  while (got < want) {
    ssize_t n = ::recv(fd, static_cast<uint8_t*>(dest) + got, want - got, MSG_DONTWAIT);
    if (n > 0) {
      got += uint64_t(n);
      if (partial) break;
      continue;
    }
    result = afterEmptyRecv(n, fd, deadline);
    if (result != HQ_OK) break;
  }
  *count = got;
  return result;
}

Status ConnectionImpl::afterEmptyRecv(ssize_t n, int fd, Clock::time_point deadline) {
  if (n < 0 && errno == EINTR) return HQ_OK;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    int left = millisecondsLeft(deadline);
    if (left == 0) return HQ_E_TIMEOUT;
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, left);
    return HQ_OK;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (n == 0) peerClosed_ = true; else errorSeen_ = true;
  return HQ_E_CLOSED;
}

Status ConnectionImpl::readTls(uint8_t* dest, uint64_t want, bool partial,
                               Clock::time_point deadline, uint64_t* count) {
  uint64_t got = 0;
  Status result = HQ_OK;
  while (got < want) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!tls_ || fd_ < 0 || errorSeen_) {
        result = HQ_E_CLOSED;
        break;
      }
      got += tls_->readPlain(dest + got, size_t(want - got));
      if (got == want || (partial && got > 0)) break;
      if (tls_->peerClosed()) {
        peerClosed_ = true;
        result = HQ_E_CLOSED;
        break;
      }
      fd = fd_;
    }
    uint8_t chunk[16 * 1024];  // a whole record
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!tls_ || feedTlsLocked(chunk, size_t(n)) != HQ_OK) {
        errorSeen_ = true;
        result = HQ_E_CLOSED;
        break;
      }
      continue;
    }
    result = afterEmptyRecv(n, fd, deadline);
    if (result != HQ_OK) break;
  }
  *count = got;
  return result;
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

bool ConnectionImpl::queueOutputReportLocked() {
  if (!outputWanted_ || !outputRoomLocked() || errorSeen_ || phase_ != Phase::Conversing)
    return false;
  outputWanted_ = false;
  queueLocked(JobKind::DataReport);
  return true;
}

Status ConnectionImpl::send(const void* bytes, uint64_t count, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || errorSeen_ || closeRequested_ || draining_) return HQ_E_CLOSED;
  // Refused whole, whatever the socket would take now: what a sender may queue does not depend
  // on how fast this peer happens to read.
  if (count > HQ_OUTPUT_QUEUE_LIMIT - queuedLocked()) return HQ_E_OUTPUT_FULL;
  const auto* first = static_cast<const uint8_t*>(bytes);
  if (!tls_) {
    queueOutputLocked(first, size_t(count));
  } else {
    // What the peer is to take are the records.
    std::vector<uint8_t> sealed;
    if (tls_->seal(first, size_t(count), &sealed) == HQ_OK)
      queueOutputLocked(sealed.data(), sealed.size());
    else
      errorSeen_ = true;
  }
  return errorSeen_ ? HQ_E_CLOSED : HQ_OK;
}

void ConnectionImpl::queueOutputLocked(const uint8_t* first, size_t count) {
  size_t sent = 0;
  const bool waiting = outputPendingLocked();
  // With nothing queued before them the bytes go straight from the caller's buffer; only what
  // the socket does not take now is queued.
  if (waiting || !sendNowLocked(first, count, &sent)) {
    out_.insert(out_.end(), first + sent, first + count);
    flushLocked();
  }
  if (errorSeen_ || !outputPendingLocked()) return;
  // The peer's time starts with the first byte it leaves in the queue.
  if (!waiting) lastProgress_ = Clock::now();
  watchPeerLocked();
  // The reactor is asked for writability only while output waits; otherwise what is armed
  // stays right.
  rearmLocked();
}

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

bool ConnectionImpl::sendNowLocked(const uint8_t* bytes, size_t count, size_t* sent) {
  while (fd_ >= 0 && *sent < count) {
    ssize_t n = ::send(fd_, bytes + *sent, count - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      *sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    errorSeen_ = true;
    break;
  }
  return *sent == count || errorSeen_;
}

void ConnectionImpl::flushLocked() {
  const size_t before = outSent_;
  if (outputPendingLocked()) sendNowLocked(out_.data(), out_.size(), &outSent_);
  if (outSent_ > before) lastProgress_ = Clock::now();
  if (!outputPendingLocked() || errorSeen_) {
    // A large queue that has gone is not kept for a connection that may idle for long.
    if (out_.capacity() > kCompactAfter) std::vector<uint8_t>().swap(out_);
    out_.clear();
    outSent_ = 0;
  } else if (outSent_ > kCompactAfter && outSent_ * 2 > out_.size()) {
    out_.erase(out_.begin(), out_.begin() + long(outSent_));
    outSent_ = 0;
  }
  watchPeerLocked();
}

void ConnectionImpl::watchPeerLocked() {
  // A handshake under way is owed too: a client that stops inside it must not keep its place.
  bool owed = fd_ >= 0 && !errorSeen_ &&
              (outputPendingLocked() || lingering_ || handshakingLocked() || awaitingHandOver_ ||
               awaitingFirst_);
  if (owed == peerWatched_) return;
  peerWatched_ = owed;
  if (owed) host_.stallWatch().add(this);
  else host_.stallWatch().remove(this);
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

void ConnectionImpl::closeSocketLocked() {
  if (fd_ < 0) return;
  closeRelayLocked();
  if (watched_) host_.reactor().remove(fd_);
  ::close(fd_);
  fd_ = -1;
  lingering_ = false;
  awaitingHandOver_ = false;
  awaitingFirst_ = false;
  slot_.giveBack();
  // A retired connection may wait for the reactor's next readiness before it is freed: it keeps
  // no buffers meanwhile.
  std::vector<uint8_t>().swap(out_);
  outSent_ = 0;
  std::vector<uint8_t>().swap(acceptBuffer_);
  watchPeerLocked();
  if (watched_) host_.reactor().retire([this] { dropLife(); });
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

Status ConnectionImpl::readAvailable() {
  for (;;) {
    takePlain();
    if (acceptBuffer_.size() >= kInputLimit) return HQ_OK;
    uint8_t chunk[4096];
    size_t room = kInputLimit - acceptBuffer_.size();
    // Records are read whatever room is left: what does not fit waits decrypted.
    size_t want = tls_ || room > sizeof(chunk) ? sizeof(chunk) : room;
    ssize_t n = ::recv(fd_, chunk, want, MSG_DONTWAIT);
    if (n > 0) {
      Status taken;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        taken = takeRawLocked(chunk, size_t(n));
      }
      if (taken != HQ_OK) return taken;
      // A short read took all there was; what comes later is reported by readiness.
      if (size_t(n) < want) {
        takePlain();
        return HQ_OK;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HQ_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n == 0) peerClosed_ = true; else errorSeen_ = true;
    return HQ_E_CLOSED;
  }
}

Status ConnectionImpl::takeRawLocked(const uint8_t* bytes, size_t count) {
  if (tls_) return feedTlsLocked(bytes, count);
  acceptBuffer_.insert(acceptBuffer_.end(), bytes, bytes + count);
  return tlsDecided_ ? HQ_OK : decideTlsLocked();
}

Status ConnectionImpl::decideTlsLocked() {
  TlsSniff sniff = sniffTls(acceptBuffer_.data(), acceptBuffer_.size());
  if (sniff == TlsSniff::NeedMore) return HQ_OK;
  tlsDecided_ = true;
  if (sniff == TlsSniff::Clear) {
    if (!tlsOnly_) return HQ_OK;
    logRefusal("it spoke in clear on a port that takes TLS only");
    return HQ_E_TLS_REQUIRED;
  }
  SSL_CTX* context = host_.tlsContext();
  if (!context) {
    logRefusal("it opened with a TLS handshake, and no certificate is set up (--tls-cert)");
    return HQ_E_TLS_UNAVAILABLE;
  }
  tls_ = TlsSession::create(context);
  if (!tls_) {
    logRefusal("no TLS session could be made for it");
    return HQ_E_TLS;
  }
  encrypted = 1;
  handshakeStart_ = Clock::now();
  watchPeerLocked();
  std::vector<uint8_t> hello;
  hello.swap(acceptBuffer_);
  return feedTlsLocked(hello.data(), hello.size());
}

Status ConnectionImpl::feedTlsLocked(const uint8_t* bytes, size_t count) {
  const bool handshaking = handshakingLocked();
  Status status = tls_->feed(bytes, count);
  sendTlsOutputLocked();  // the alert of a failure too
  if (status != HQ_OK) {
    logRefusal(tls_->why().c_str());
    return status;
  }
  if (tls_->peerClosed()) peerClosed_ = true;
  if (handshaking && !handshakingLocked()) watchPeerLocked();
  return HQ_OK;
}

void ConnectionImpl::takePlain() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tls_ || acceptBuffer_.size() >= kInputLimit) return;
  size_t have = acceptBuffer_.size();
  size_t part = std::min(tls_->plainSize(), size_t(kInputLimit) - have);
  acceptBuffer_.resize(have + part);
  tls_->readPlain(acceptBuffer_.data() + have, part);
}

void ConnectionImpl::sendTlsOutputLocked() {
  std::vector<uint8_t> bytes;
  tls_->takeOutput(&bytes);
  if (!bytes.empty()) queueOutputLocked(bytes.data(), bytes.size());
}

void ConnectionImpl::sendCloseNotifyLocked() {
  if (!tls_ || errorSeen_ || handedOver_ || fd_ < 0) return;
  std::vector<uint8_t> bytes;
  tls_->closeNotify(&bytes);
  if (!bytes.empty()) queueOutputLocked(bytes.data(), bytes.size());
}

bool ConnectionImpl::plainWaitingLocked() const {
  return tls_ && tls_->hasPlain() && phase_ == Phase::Conversing && !draining_ &&
         outputRoomLocked();
}

void ConnectionImpl::logRefusal(const char* why) {
  HQ_LOG_TEXT(host_.logger(), LOG_WARN, "Connection %u from %.*s on port %u ends: %hs", id,
              int(peerText_.size()), peerText_.c_str(), uint32_t{localPort}, why);
}

Status ConnectionImpl::flushQueued(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fd_ >= 0 && !errorSeen_) flushLocked();
      if (!outputPendingLocked()) return HQ_OK;
      if (errorSeen_ || fd_ < 0) return HQ_E_CLOSED;
      fd = fd_;
    }
    int left = millisecondsLeft(deadline);
    if (left == 0) return HQ_E_OUTPUT_FULL;
    pollfd wait{fd, POLLOUT, 0};
    ::poll(&wait, 1, left);
  }
}

Status ConnectionImpl::releaseTls(SSL** ssl, std::vector<uint8_t>* unread) {
  *ssl = nullptr;
  // What was queued goes first: the new owner's bytes must not overtake it.
  if (Status flushed = flushQueued(std::chrono::milliseconds(kReadTimeoutMs)); flushed != HQ_OK)
    return flushed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tls_) return HQ_OK;
  if (outputPendingLocked()) return HQ_E_OUTPUT_FULL;
  *ssl = tls_->release(unread);
  if (!*ssl) return HQ_E_TLS;
  tls_.reset();
  return HQ_OK;
}

void ConnectionImpl::runAccept() {
  // A TLS refusal ends the connection; a peer that closed is seen below.
  if (Status read = readAvailable(); read != HQ_OK && read != HQ_E_CLOSED) {
    end(read);
    return;
  }
  if (tlsDecided_ && !acceptBuffer_.empty() && offerToHandlers()) return;
  bool gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = peerClosed_ || errorSeen_;
  }
  // Nobody took the connection: a peer that is gone, or that sent all a waiting handler may be
  // handed, ends it.
  if (gone) end(HQ_E_CLOSED);
  else if (acceptBuffer_.size() >= kInputLimit) end(HQ_E_INPUT_TOO_LONG);
}

void ConnectionImpl::releaseAcceptInfo(ListenerAcceptInfo* info) {
  reinterpret_cast<AcceptInfoBox*>(info)->owner->acceptReleased_ = true;
}

bool ConnectionImpl::offerToHandlers() {
  SniffResult sniff = sniffProtocols(acceptBuffer_.data(), acceptBuffer_.size(), protocols_);
  if (sniff.needMore) return false;
  acceptInfo = &acceptBox_.info;
  for (uint8_t i = 0; i < sniff.count; ++i) {
    ProtocolBinding* binding = host_.binding(sniff.kinds[i]);
    if (!binding || !binding->handler) continue;
    bool ended = false;
    if (sniff.kinds[i] == HQ_PROTO_BRIDGE && !bridgeRequestWhole(&ended)) return ended;
    ListenerAcceptInfo& info = *acceptInfo;
    info = ListenerAcceptInfo{};
    info.data = acceptBuffer_.data();
    info.count = uint32_t(acceptBuffer_.size());
    info.port = localPort;
    std::memcpy(info.protocols, protocols_, sizeof(protocols_));
    info.connection = this;
    info.release = releaseAcceptInfo;
    acceptReleased_ = false;

    Status result = binding->handler(binding, this);
    // Taken: the handler released the accept information or attached a record, or the Bridge
    // request was read (the connection is then the Bridge conversation's).
    bool taken = acceptReleased_ || !info.connection || record || request;
    if (result == HQ_E_NO_MORE && !taken) continue;
    if (result != HQ_OK) {
      end(result);
      return true;
    }
    if (!taken) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (phase_ == Phase::Accepting) phase_ = record ? Phase::Conversing : Phase::Owned;
      awaitingFirst_ = false;
      slot_.knownPeer();
      watchPeerLocked();
    }
    acceptInfo = nullptr;
    std::vector<uint8_t>().swap(acceptBuffer_);
    if (bridge_) settleBridge(*this, *bridge_);
    return true;
  }
  end(HQ_E_BAD_REQUEST);
  return true;
}

bool ConnectionImpl::bridgeRequestWhole(bool* ended) {
  uint32_t total = 0;
  Status status =
      hq::bridgeRequestWhole(acceptBuffer_.data(), acceptBuffer_.size(), kInputLimit, &total);
  if (status == HQ_E_BUFFER_SHORT) return false;
  if (status != HQ_E_INPUT_TOO_LONG) return true;
  // Refused as the Bridge refuses, so that the client learns why.
  std::vector<uint8_t> answer = bridgeRefusal(status, {});
  send(answer.data(), answer.size(), 0);
  end(status);
  *ended = true;
  return false;
}

void ConnectionImpl::runDataReport() {
  ListenerEvent event;
  event.connectionId = id;
  if (record && record->dataReady) record->dataReady(host_.service(), &event);
}

void ConnectionImpl::runAbort() {
  Phase phase;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase = phase_;
  }
  if (phase == Phase::Conversing && record && record->abort) {
    ListenerEvent event;
    event.connectionId = id;
    record->abort(host_.service(), &event, nullptr);
    return;
  }
  if (phase == Phase::Accepting || phase == Phase::Conversing) end(HQ_E_CLOSED);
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
    if (lingering_) {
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
    }
    if (!outputPendingLocked() || now - lastProgress_ < sendTimeout) return;
    resetOnCloseLocked();
    if (draining_) closeSocketLocked();
    else failStalledLocked(&runAbort, &endOwned);
  }
  if (endOwned) end(HQ_E_TIMEOUT);
  if (runAbort) host_.dispatch(this);
}

void ConnectionImpl::resetOnCloseLocked() {
  // Closed in the ordinary way, the socket would keep what the peer never took, and try to
  // deliver it for minutes after the connection is gone.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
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

bool ConnectionImpl::closing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closeRequested_ || status.load() != 0;
}

void ConnectionImpl::markHandedOver() {
  std::lock_guard<std::mutex> lock(mutex_);
  handedOver_ = true;
  awaitingHandOver_ = false;
  watchPeerLocked();
  rearmLocked();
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

size_t ConnectionImpl::unreadSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return (phase_ == Phase::Accepting ? acceptBuffer_.size() : 0) +
         (bridge_ ? bridge_->preread.size() : 0) + (tls_ ? tls_->plainSize() : 0);
}

void ConnectionImpl::takeUnread(size_t capacity, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inside the handler nobody knows how much of what came it used: all of it, copied, since the
  // handler still reads it through its accept information.
  if (phase_ == Phase::Accepting) {
    size_t part = std::min(capacity, acceptBuffer_.size());
    out->insert(out->end(), acceptBuffer_.begin(), acceptBuffer_.begin() + long(part));
    capacity -= part;
  }
  if (bridge_) {
    std::vector<uint8_t>& kept = bridge_->preread;
    size_t part = std::min(capacity, kept.size());
    out->insert(out->end(), kept.begin(), kept.begin() + long(part));
    kept.erase(kept.begin(), kept.begin() + long(part));
    capacity -= part;
  }
  if (!tls_ || capacity == 0) return;
  size_t have = out->size();
  out->resize(have + std::min(capacity, tls_->plainSize()));
  tls_->readPlain(out->data() + have, out->size() - have);
}

void ConnectionImpl::keepRequest(std::vector<uint8_t> request, std::vector<uint8_t> after) {
  request_ = std::move(request);
  this->request = request_.data();
  requestLength = uint32_t(request_.size());
  bridge_ = std::make_unique<BridgeState>(this, &request_, std::move(after));
  bridge = &bridge_->conversation;
}

void ConnectionImpl::forceClose() {
  ConversationRecord* ended = recordDestroyed_ ? nullptr : record;
  recordDestroyed_ = true;
  if (ended && ended->destroy) ended->destroy(ended);
  delete this;
}

}  // namespace hq
