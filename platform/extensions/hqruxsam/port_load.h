// The connections one port holds open, bounded by the service's per-port cap. The port's listener
// and every connection it accepted share it; a connection gives its place back when its socket
// closes, so the count follows the descriptors really in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace hq {

class PortLoad {
 public:
  explicit PortLoad(uint32_t cap) : cap_(cap) {}
  // One more place, unless the port holds its cap already.
  bool take() {
    uint32_t open = open_.load();
    do {
      if (open >= cap_) return false;
    } while (!open_.compare_exchange_weak(open, open + 1));
    return true;
  }
  void give() { open_.fetch_sub(1); }
  uint32_t cap() const { return cap_; }

 private:
  const uint32_t cap_;
  std::atomic<uint32_t> open_{0};
};

// One connection's place in its port's load, given back once (at the latest when it goes).
class PortSlot {
 public:
  PortSlot() = default;
  // The place was taken already (PortLoad::take).
  explicit PortSlot(std::shared_ptr<PortLoad> load) : load_(std::move(load)) {}
  PortSlot(PortSlot&& other) noexcept = default;
  PortSlot& operator=(PortSlot&& other) noexcept {
    giveBack();
    load_ = std::move(other.load_);
    return *this;
  }
  PortSlot(const PortSlot&) = delete;
  PortSlot& operator=(const PortSlot&) = delete;
  ~PortSlot() { giveBack(); }

  void giveBack() {
    if (load_) load_->give();
    load_.reset();
  }

 private:
  std::shared_ptr<PortLoad> load_;
};

}  // namespace hq
