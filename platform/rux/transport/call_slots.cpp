/*
 * Takes a slot from the caller's share, then from the process, and returns the first when the
 * second is refused. Each successful take() needs one give().
 */
#include "platform/rux/transport/call_slots.h"

#include <map>
#include <mutex>

#include "platform/rux/transport/bounded_count.h"

namespace hq::transport {

namespace {

std::atomic<size_t> processSlots{0};

// The shares of the callers that have a connection, by name.
std::shared_ptr<CallSlots::Share> shareOf(const std::string& caller) {
  if (caller.empty()) return std::make_shared<CallSlots::Share>();
  static std::mutex mutex;
  static auto* shares = new std::map<std::string, std::weak_ptr<CallSlots::Share>>;
  std::lock_guard lock(mutex);
  // Callers whose last connection has gone are dropped here, so the map does not grow with every
  // name ever seen.
  std::erase_if(*shares, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<CallSlots::Share>& known = (*shares)[caller];
  std::shared_ptr<CallSlots::Share> share = known.lock();
  // A share can still expire after the sweep, as connections let go of theirs without this mutex.
  if (!share) known = share = std::make_shared<CallSlots::Share>();
  return share;
}

}  // namespace

CallSlots::CallSlots(const std::string& caller, size_t processBound, size_t callerBound)
    : share_(shareOf(caller)), processBound_(processBound), callerBound_(callerBound) {}

bool CallSlots::take() {
  if (!addWithin(share_->taken, 1, callerBound_)) return false;
  if (addWithin(processSlots, 1, processBound_)) return true;
  share_->taken.fetch_sub(1);
  return false;
}

void CallSlots::give() {
  processSlots.fetch_sub(1);
  share_->taken.fetch_sub(1);
}

size_t CallSlots::processTaken() { return processSlots.load(); }

}  // namespace hq::transport
