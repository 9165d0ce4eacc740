// Bounds a stretch of blocking reads on a byte stream (an opening exchange): once the time is up
// the stream is shut down, so that the read in progress returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hq/byte_stream.h"

namespace hq::transport {

class StreamDeadline {
 public:
  StreamDeadline(ByteStream& stream, std::chrono::milliseconds limit);
  ~StreamDeadline() { finish(); }
  StreamDeadline(const StreamDeadline&) = delete;
  StreamDeadline& operator=(const StreamDeadline&) = delete;

  // Ends the watch: true when the time was up first (the stream is then shut).
  bool finish();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watch_;
};

}  // namespace hq::transport
