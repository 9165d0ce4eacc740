// The connections one port holds open, bounded by the service's per-port cap. The port's listener
// and every connection it accepted share it; a connection gives its place back when its socket
// closes, so the count follows the descriptors really in use.
//
// A port that makes room for known peers (Connect Back) also keeps the connections that have not
// yet said who they are, oldest first: when it is full, one of them is closed for a newcomer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace hq {

class PortLoad {
 public:
  PortLoad(uint32_t cap, bool roomForKnown) : cap_(cap), roomForKnown_(roomForKnown) {}
  // One more place, unless the port holds its cap already.
  bool take() {
    uint32_t open = open_.load();
    do {
      if (open >= cap_) return false;
    } while (!open_.compare_exchange_weak(open, open + 1));
    return true;
  }
  // One more place beyond the cap, for a connection that another one, closing now, makes room for.
  void takeOver() { open_.fetch_add(1); }
  void give() { open_.fetch_sub(1); }
  uint32_t cap() const { return cap_; }
  bool roomForKnown() const { return roomForKnown_; }

  // Connection ids, in the order the table gave them (the order of their accept).
  void noteUnknown(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    unknown_.insert(id);
  }
  void noteKnown(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    unknown_.erase(id);
  }
  // The oldest connection still unknown, taken off the list; false when there is none.
  bool takeOldestUnknown(uint32_t* id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unknown_.empty()) return false;
    *id = *unknown_.begin();
    unknown_.erase(unknown_.begin());
    return true;
  }

 private:
  const uint32_t cap_;
  const bool roomForKnown_;
  std::atomic<uint32_t> open_{0};
  std::mutex mutex_;
  std::set<uint32_t> unknown_;
};

// One connection's place in its port's load, given back once (at the latest when it goes).
class PortSlot {
 public:
  PortSlot() = default;
  // The place was taken already (PortLoad::take).
  explicit PortSlot(std::shared_ptr<PortLoad> load) : load_(std::move(load)) {}
  PortSlot(PortSlot&& other) noexcept
      : load_(std::move(other.load_)), unknownId_(std::exchange(other.unknownId_, 0)) {}
  PortSlot& operator=(PortSlot&& other) noexcept {
    giveBack();
    load_ = std::move(other.load_);
    unknownId_ = std::exchange(other.unknownId_, 0);
    return *this;
  }
  PortSlot(const PortSlot&) = delete;
  PortSlot& operator=(const PortSlot&) = delete;
  ~PortSlot() { giveBack(); }

  void giveBack() {
    knownPeer();
    if (load_) load_->give();
    load_.reset();
  }
  // The connection with this id holds the place and has not said who it is yet; then it has (or
  // it goes).
  void unknownPeer(uint32_t id) {
    if (!load_ || !load_->roomForKnown()) return;
    unknownId_ = id;
    load_->noteUnknown(id);
  }
  void knownPeer() {
    if (unknownId_ != 0) load_->noteKnown(unknownId_);
    unknownId_ = 0;
  }

 private:
  std::shared_ptr<PortLoad> load_;
  uint32_t unknownId_ = 0;  // ids are never 0
};

}  // namespace hq
