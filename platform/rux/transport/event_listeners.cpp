/*
 * Carries each event handler from its advise to its events through two maps under one mutex.
 * expect() files it by request id, answered() moves it under the cookie the answer names, and
 * deliver() runs it. An answer with no expect() before it installs nothing.
 */
#include "platform/rux/transport/event_listeners.h"

namespace hq::transport {

Status adviseAnswer(const wire::Frame& answer, uint32_t* cookie) {
  if (answer.kind == wire::kFrameError) {
    wire::ErrorBody error;
    Status status = wire::decodeBody(answer.body, &error);
    return status == HQ_OK ? error.status : status;
  }
  wire::Reply reply;
  if (answer.kind != wire::kFrameReply) return HQ_E_RUX_FRAME_KIND;
  if (Status status = wire::decodeBody(answer.body, &reply); status != HQ_OK) return status;
  // The cookie travels as a signed integer and is cast back, so -1 becomes 4294967295.
  if (reply.status != HQ_OK || reply.outputs.size() != 1 ||
      reply.outputs[0].kind != RUX_ARG_I32_OUT)
    return HQ_E_RUX_VALUE_KIND;
  *cookie = uint32_t(std::get<int32_t>(reply.outputs[0].data));
  return HQ_OK;
}

void EventListeners::expect(uint32_t requestId, EventHandler handler) {
  std::lock_guard lock(mutex_);
  waiting_[requestId] = std::make_shared<EventHandler>(std::move(handler));
}

void EventListeners::forget(uint32_t requestId) {
  std::lock_guard lock(mutex_);
  waiting_.erase(requestId);
}

void EventListeners::answered(const wire::Frame& answer) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(answer.requestId);
  if (it == waiting_.end()) return;
  uint32_t cookie = 0;
  // A refused advise loses its handler here; a cookie already listed gets the new one.
  if (adviseAnswer(answer, &cookie) == HQ_OK) byCookie_[cookie] = it->second;
  waiting_.erase(it);
}

bool EventListeners::remove(uint32_t cookie) {
  std::lock_guard lock(mutex_);
  return byCookie_.erase(cookie) != 0;
}

void EventListeners::deliver(wire::Event event) {
  std::shared_ptr<EventHandler> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = byCookie_.find(event.cookie);
    if (it == byCookie_.end()) return;
    // The shared pointer keeps the handler alive without the lock, so it may remove() its own
    // cookie; once fetched, it still runs after a remove() elsewhere.
    handler = it->second;
  }
  if (*handler) (*handler)(event.event, std::move(event.values));
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  waiting_.clear();
  byCookie_.clear();
}

bool EventListeners::empty() {
  std::lock_guard lock(mutex_);
  return waiting_.empty() && byCookie_.empty();
}

}  // namespace hq::transport
