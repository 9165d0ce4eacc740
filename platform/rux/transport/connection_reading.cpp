// The reading of a remote-call connection: one thread at a time cuts the peer's frames and handles
// them, and the reading passes between threads (call_workers.h). A caller may hold it too, to read
// its own answer with no thread between (readOwnAnswer).
#include <poll.h>

#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/transport/socket_io.h"

namespace hq::transport {

void RemoteConnection::readLoop() {
  for (;;) {
    ssize_t got = stream_->read(readBuffer_.data(), readBuffer_.size());
    if (got <= 0) return end(HQ_E_CLOSED);
    if (!consume(readBuffer_.data(), size_t(got)) || offeredIdle()) return;
  }
}

bool RemoteConnection::consume(const uint8_t* bytes, size_t count) {
  for (size_t at = 0; at < count;) {
    size_t used = 0;
    Status status = assembler_.feed(bytes + at, count - at, &used);
    at += used;
    if (status != HQ_OK) return refuse(status);
    if (!assembler_.ready()) continue;
    lastOfRead_ = at == count;
    if (!handle(assembler_.take())) return false;
  }
  return serveHeld();
}

// A call is run by the thread that read it when nothing follows it and a worker would start it at
// once anyway: it waits for no other thread to wake, and the thread reads on after it (unless the
// call waited, and another thread took the reading over). After frames that came together it goes
// to the workers, as the frames after it are still to be handled here.
bool RemoteConnection::serveHeld() {
  if (!held_) return true;
  CallWorkers::Job call = std::move(held_);
  held_ = nullptr;
  bool readOn = false;
  // Nothing of the reading's own is touched here once another thread may read.
  if (workers_.runHere(call, [this] { readLoop(); }, &readOn)) return readOn;
  if (!workers_.post(std::move(call))) sendError(heldId_, HQ_E_RUX_BUSY);
  return true;
}

// With no answer awaited, nothing exported and nothing listened to, only an answer to a call still
// to be made can come (or the end): the reading goes on offer to the next caller, who reads its
// answer itself, and to an idle thread a tick later. True when it went so.
bool RemoteConnection::offeredIdle() {
  if (!readsNow_ || exports_.size() != 0 || !listeners_.empty() || pending_.unanswered() != 0)
    return false;
  workers_.offer([this] { readLoop(); });
  // A caller that began to wait as the reading went on offer may not have seen it: then the
  // reading goes on here, unless someone took it meanwhile.
  return pending_.unanswered() == 0 || !workers_.takeOffer();
}

void RemoteConnection::wakeIdleReading() {
  if (workers_.takeOffer()) handOverReading();
}

// Counted, as the stream must outlive every caller that reads it (close() waits for them).
bool RemoteConnection::takeCallersReading() {
  std::lock_guard lock(endMutex_);
  if (!readsNow_ || closed_.load() || !workers_.takeOffer()) return false;
  ++callersReading_;
  return true;
}

void RemoteConnection::endCallersReading() {
  {
    std::lock_guard lock(endMutex_);
    --callersReading_;
  }
  endChanged_.notify_all();
}

// Answers to waiting callers are handed over here; anything else (a call, an event, an answer for
// a `then`, a broken frame, the end) goes with the reading to another thread, so that nothing but
// answers runs on a caller's thread. At its answer or its deadline the caller gives the reading
// back.
void RemoteConnection::readOwnAnswer(uint32_t requestId,
                                     std::chrono::steady_clock::time_point deadline) {
  while (!pending_.answered(requestId)) {
    ssize_t got = stream_->readNow(readBuffer_.data(), readBuffer_.size());
    if (got > 0 && !takeAnswers(size_t(got))) return;
    if (got > 0) continue;
    if (got != ByteStream::kWouldWait) return handOverReading();  // the next reader meets the end
    int left = millisecondsLeft(deadline);
    if (left == 0) break;
    Status ready = waitReady(stream_->socket(), POLLIN, left);
    if (ready == HQ_E_TIMEOUT) break;
    if (ready != HQ_OK) return handOverReading();
  }
  if (!offeredIdle()) handOverReading();
}

bool RemoteConnection::takeAnswers(size_t count) {
  for (size_t at = 0; at < count;) {
    size_t used = 0;
    Status status = assembler_.feed(readBuffer_.data() + at, count - at, &used);
    at += used;
    if (status != HQ_OK) {
      carried_.refused = status;
      handOverReading();
      return false;
    }
    if (!assembler_.ready()) continue;
    wire::Frame frame = assembler_.take();
    bool answer = frame.kind == wire::kFrameReply ||
                  (frame.kind == wire::kFrameError && frame.requestId != 0);
    if (answer && !pending_.answersThen(frame.requestId)) {
      handle(std::move(frame));
      continue;
    }
    carried_.frame = std::move(frame);
    carried_.rest.assign(readBuffer_.begin() + ptrdiff_t(at),
                         readBuffer_.begin() + ptrdiff_t(count));
    handOverReading();
    return false;
  }
  return true;
}

void RemoteConnection::handOverReading() {
  workers_.read([this] {
    if (resumeCarried()) readLoop();
  });
}

bool RemoteConnection::resumeCarried() {
  Carried carried = std::move(carried_);
  carried_ = {};
  lastOfRead_ = false;
  if (carried.refused != HQ_OK) return refuse(carried.refused);
  if (carried.frame && !handle(std::move(*carried.frame))) return false;
  return consume(carried.rest.data(), carried.rest.size());
}

}  // namespace hq::transport
