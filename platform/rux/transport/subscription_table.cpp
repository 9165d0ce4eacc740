/*
 * One mutex guards the cookie map, the counter and the ended flag; subscriptions are moved out to
 * the caller, and the table itself never cancels them.
 */
#include "platform/rux/transport/subscription_table.h"

namespace hq::transport {

uint32_t SubscriptionTable::nextCookie() {
  std::lock_guard lock(mutex_);
  // After 0xFFFFFFFF the counter wraps to 0, and the second increment makes it 1.
  if (++lastCookie_ == 0) ++lastCookie_;
  return lastCookie_;
}

std::unique_ptr<RemoteSubscription> SubscriptionTable::add(
    uint32_t cookie, std::unique_ptr<RemoteSubscription> subscription) {
  std::lock_guard lock(mutex_);
  if (ended_) return subscription;
  byCookie_[cookie] = std::move(subscription);
  return nullptr;
}

std::unique_ptr<RemoteSubscription> SubscriptionTable::take(uint32_t cookie) {
  std::lock_guard lock(mutex_);
  auto it = byCookie_.find(cookie);
  if (it == byCookie_.end()) return nullptr;
  std::unique_ptr<RemoteSubscription> subscription = std::move(it->second);
  byCookie_.erase(it);
  return subscription;
}

std::vector<std::unique_ptr<RemoteSubscription>> SubscriptionTable::end() {
  std::lock_guard lock(mutex_);
  // Set under the same lock as the sweep, so a racing add() is either swept here or gets its
  // subscription back.
  ended_ = true;
  std::vector<std::unique_ptr<RemoteSubscription>> all;
  for (auto& [cookie, subscription] : byCookie_) all.push_back(std::move(subscription));
  byCookie_.clear();
  return all;
}

}  // namespace hq::transport
