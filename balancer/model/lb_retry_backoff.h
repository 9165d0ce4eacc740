// When a peer that did not answer is tried again. A hatcher that is gone refuses at once, so a
// loop that meets it on every pass would knock on its door as often as the pass runs; each
// failure instead doubles the time before the next try, up to a ceiling, and an answer starts
// the count again.
#pragma once

#include <algorithm>
#include <cstdint>

namespace hq {

class LbRetryBackoff {
 public:
  static constexpr uint64_t kFirstMs = 100;
  static constexpr uint64_t kCeilingMs = 5000;

  // Whether the peer may be tried at now (milliseconds of lbNowMs).
  bool due(uint64_t now) const { return now >= nextMs_; }
  void failed(uint64_t now) {
    delayMs_ = delayMs_ ? std::min(delayMs_ * 2, kCeilingMs) : kFirstMs;
    nextMs_ = now + delayMs_;
  }
  void answered() {
    delayMs_ = 0;
    nextMs_ = 0;
  }

 private:
  uint64_t delayMs_ = 0;  // 0: the last try was answered, or none was made
  uint64_t nextMs_ = 0;
};

}  // namespace hq
