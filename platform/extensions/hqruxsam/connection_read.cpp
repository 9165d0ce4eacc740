// What a connection reads: the bytes gathered before a protocol takes it, the reads of the
// conversation (clear, or decrypted as records arrive), and what nobody read when it is handed on.
#include "platform/extensions/hqruxsam/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/extensions/hqruxsam/bridge_conversation.h"
#include "platform/extensions/hqruxsam/listener_limits.h"

namespace hq {

// The cast drops fractions, so 0.9 ms left counts as 0. It never returns a negative number, which
// poll would take as a wait without end.
int ConnectionImpl::millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

Status ConnectionImpl::read(void* dest, uint64_t* count, uint32_t flags, uint64_t) {
  if (flags & HQ_READ_NOW) return readNow(dest, count);
  // One deadline covers the whole read: a peer that sends a byte at a time does not get a fresh
  // timeout for each.
  return readUntil(dest, count, flags & HQ_READ_PARTIAL,
                   Clock::now() + std::chrono::milliseconds(kReadTimeoutMs));
}

Status ConnectionImpl::readNow(void* dest, uint64_t* count) {
  // A deadline that has passed: whatever the socket holds now, and no wait.
  Status status = readUntil(dest, count, true, Clock::time_point());
  // With nothing waiting the caller gets HQ_OK and a count of 0, so an idle peer is told apart
  // from one that closed.
  return status == HQ_E_TIMEOUT ? HQ_OK : status;
}

Status ConnectionImpl::readUntil(void* dest, uint64_t* count, bool partial,
                                 Clock::time_point deadline) {
  // The count holds the wanted size on entry and the size read on return; it is zeroed first so
  // that an early refusal reports no bytes.
  const uint64_t want = *count;
  *count = 0;
  int fd;
  bool encrypted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || errorSeen_ || handedOver_) return HQ_E_CLOSED;
    // The lock covers only this look at the state. Held over the wait below, it would block sends
    // from other threads.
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
    // Bytes read before a failure still count: if 100 are wanted and the peer closes after 40, the
    // caller gets HQ_E_CLOSED with a count of 40.
    result = afterEmptyRecv(n, fd, deadline);
    if (result != HQ_OK) break;
  }
  *count = got;
  return result;
}

// HQ_OK here means "try the recv again", not that bytes came. Call it without the lock, which it
// takes itself to record a close or an error.
Status ConnectionImpl::afterEmptyRecv(ssize_t n, int fd, Clock::time_point deadline) {
  if (n < 0 && errno == EINTR) return HQ_OK;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    int left = millisecondsLeft(deadline);
    if (left == 0) return HQ_E_TIMEOUT;
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, left);
    // The result of poll is not needed: the next recv finds the bytes, the close or the error, and
    // after a timeout it comes back here with no time left.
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
      // Decrypted bytes are taken before the session's close is looked at, so what the peer sent
      // ahead of its close still reaches the caller.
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
      // The session is checked again because the lock was let go for the recv. The whole chunk is
      // fed in; plain text beyond what is wanted stays in the session for the next read.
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

Status ConnectionImpl::readAvailable() {
  for (;;) {
    // Taken first, since plain text left over from an earlier call may already fill the buffer.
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
        // The bytes just fed may have completed a record, and runAccept offers only what is in
        // acceptBuffer_.
        takePlain();
        return HQ_OK;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HQ_OK;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n == 0) peerClosed_ = true; else errorSeen_ = true;
    // Bytes gathered before the close stay in the buffer; runAccept still offers them before it
    // ends the connection.
    return HQ_E_CLOSED;
  }
}

Status ConnectionImpl::takeRawLocked(const uint8_t* bytes, size_t count) {
  if (tls_) return feedTlsLocked(bytes, count);
  // Appended before the decision, which is tried again with each arrival until it is made.
  acceptBuffer_.insert(acceptBuffer_.end(), bytes, bytes + count);
  return tlsDecided_ ? HQ_OK : decideTlsLocked();
}

void ConnectionImpl::takePlain() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The size check also keeps the subtraction below from wrapping around.
  if (!tls_ || acceptBuffer_.size() >= kInputLimit) return;
  size_t have = acceptBuffer_.size();
  size_t part = std::min(tls_->plainSize(), size_t(kInputLimit) - have);
  acceptBuffer_.resize(have + part);
  tls_->readPlain(acceptBuffer_.data() + have, part);
}

// Counts the same three places that takeUnread draws from, so the two must change together.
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
    // Unlike the accept bytes, these are removed, so a second call does not hand them out again.
    kept.erase(kept.begin(), kept.begin() + long(part));
    capacity -= part;
  }
  // The session's plain text comes last, as the newest. With a capacity of 100, 30 bytes kept and
  // 200 decrypted, 70 are taken here and 130 stay.
  if (!tls_ || capacity == 0) return;
  size_t have = out->size();
  out->resize(have + std::min(capacity, tls_->plainSize()));
  tls_->readPlain(out->data() + have, out->size() - have);
}

}  // namespace hq
