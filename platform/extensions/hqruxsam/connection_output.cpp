// A connection's output queue: a send writes what the socket takes now and queues the rest,
// bounded; the reactor's writability sends it on, and an output report is owed once it has room.
#include "platform/extensions/hqruxsam/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace hq {

namespace {

// Past this many bytes, an emptied queue gives its memory back, and a queue most of which was sent
// drops that part from its front.
constexpr size_t kCompactAfter = 64 * 1024;

}  // namespace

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

bool ConnectionImpl::queueOutputReportLocked() {
  if (!outputWanted_ || !outputRoomLocked() || errorSeen_ || phase_ != Phase::Conversing)
    return false;
  outputWanted_ = false;
  queueLocked(JobKind::DataReport);
  return true;
}

}  // namespace hq
