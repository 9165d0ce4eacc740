// The subscriptions the peer made on this side's exported objects, by the cookie each advise was
// answered with. The connection's end takes them all out, so that each is cancelled once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rux/transport/remote_object.h"

namespace hq::transport {

class SubscriptionTable {
 public:
  // A cookie not used before on this connection (never 0).
  uint32_t nextCookie();
  // Keeps the subscription; once the table ended it is handed back (to be cancelled) instead.
  std::unique_ptr<RemoteSubscription> add(uint32_t cookie,
                                          std::unique_ptr<RemoteSubscription> subscription);
  // Takes the subscription out; null when none has that cookie.
  std::unique_ptr<RemoteSubscription> take(uint32_t cookie);
  // Ends the table and takes every subscription out.
  std::vector<std::unique_ptr<RemoteSubscription>> end();

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<RemoteSubscription>> byCookie_;
  uint32_t lastCookie_ = 0;
  bool ended_ = false;
};

}  // namespace hq::transport
