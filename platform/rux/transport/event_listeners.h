// The subscriptions this side of a connection made: the handler of each advise while it waits for
// its answer, then by the cookie the answer names. The reader installs a handler as it reads the
// answer, so an event that follows the answer at once finds it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hq/status.h"
#include "platform/rux/wire/call_value.h"
#include "platform/rux/wire/frame.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport {

// An event the peer sent for a subscription of this side: its method-descriptor index in the
// outgoing interface and its values (inputs, in the event's declaration order).
using EventHandler = std::function<void(uint16_t event, std::vector<wire::CallValue> values)>;

// The cookie an advise's answer names: HQ_OK for a reply of status 0 with one 32-bit integer
// output; the status of an error frame; HQ_E_RUX_VALUE_KIND for any other reply.
Status adviseAnswer(const wire::Frame& answer, uint32_t* cookie);

class EventListeners {
 public:
  // An advise sent as request `requestId` waits for its answer.
  void expect(uint32_t requestId, EventHandler handler);
  // The advise stopped waiting (its answer was taken, or it timed out).
  void forget(uint32_t requestId);
  // On the reader, before the answer is handed to its waiter: an accepted advise that waits
  // listens from now on.
  void answered(const wire::Frame& answer);
  // False when no subscription of that cookie is held.
  bool remove(uint32_t cookie);
  // Runs the listener of the event's cookie; an event of no listener (one sent before the
  // unadvise reached the peer) is dropped.
  void deliver(wire::Event event);
  void clear();
  // Neither a subscription nor an advise waiting for its answer.
  bool empty();

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<EventHandler>> waiting_;  // by request id
  std::map<uint32_t, std::shared_ptr<EventHandler>> byCookie_;
};

}  // namespace hq::transport
