/*
 * Queues encoded events per cookie and sends them from one thread. post() appends a body,
 * markReady() lists the cookie in ready_, and run() takes one body per turn, listing the cookie
 * again while more wait. A cookie needs open() before post() accepts its events.
 */
#include "platform/rux/transport/event_outbox.h"

#include <system_error>

namespace hq::transport {

EventOutbox::EventOutbox(Send send, size_t queueBound)
    : send_(std::move(send)), queueBound_(queueBound) {}

void EventOutbox::open(uint32_t cookie) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return;  // no thread: the subscription's events are refused as closed
    }
  }
  queues_[cookie] = Queue{};
}

void EventOutbox::start(uint32_t cookie) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(cookie);
  if (it == queues_.end()) return;
  it->second.held = false;
  markReady(cookie, it->second);
}

void EventOutbox::close(uint32_t cookie) {
  std::lock_guard lock(mutex_);
  queues_.erase(cookie);  // a stale entry in ready_ is skipped by the writer
}

Status EventOutbox::post(const wire::Event& event) {
  std::vector<uint8_t> body;
  // Encoded before the lock is taken, so other posts and the writer don't wait for it.
  if (Status status = wire::encodeBody(event, &body); status != HQ_OK) return status;
  std::lock_guard lock(mutex_);
  auto it = queues_.find(event.cookie);
  if (stopping_ || it == queues_.end()) return HQ_E_CLOSED;
  Queue& queue = it->second;
  // The body being sent has already left the queue: with a bound of 2, one sending and two
  // waiting, the next post is refused.
  if (queue.bodies.size() >= queueBound_) return HQ_E_RUX_BUSY;
  queue.bodies.push_back(std::move(body));
  markReady(event.cookie, queue);
  return HQ_OK;
}

void EventOutbox::markReady(uint32_t cookie, Queue& queue) {
  if (queue.held || queue.ready || queue.bodies.empty()) return;
  queue.ready = true;
  ready_.push_back(cookie);
  wake_.notify_one();
}

void EventOutbox::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queues_.clear();
    ready_.clear();
  }
  wake_.notify_all();
  // Joined with mutex_ released, as the writer must take it again to see stopping_.
  if (writer_.joinable()) writer_.join();
}

// Subscriptions take turns, one event each, so a busy one does not hold back the others.
void EventOutbox::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (stopping_) return;
    uint32_t cookie = ready_.front();
    ready_.pop_front();
    auto it = queues_.find(cookie);
    if (it == queues_.end()) continue;
    Queue& queue = it->second;
    queue.ready = false;
    std::vector<uint8_t> body = std::move(queue.bodies.front());
    queue.bodies.pop_front();
    // Goes to the back: with A listed first, three events for A and one for B leave as A, B, A, A.
    markReady(cookie, queue);
    // From here close() may erase the queue, so only the moved body is used.
    lock.unlock();
    send_(body);
    lock.lock();
  }
}

}  // namespace hq::transport
