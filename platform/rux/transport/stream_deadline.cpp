/*
 * A watcher thread shuts the stream down unless finish() wakes it within the limit.
 */
#include "platform/rux/transport/stream_deadline.h"

namespace hq::transport {

StreamDeadline::StreamDeadline(ByteStream& stream, std::chrono::milliseconds limit) {
  watch_ = std::thread([this, &stream, limit] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
    expired_ = true;
    stream.shutdown();
  });
}

bool StreamDeadline::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  // The join ends the only writer of expired_, so the read below needs no lock.
  if (watch_.joinable()) watch_.join();
  return expired_;
}

}  // namespace hq::transport
