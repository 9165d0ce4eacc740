// The events one connection sends for its peer's subscriptions. Each subscription has a bounded
// queue of its own, and one writer thread sends what waits, a subscription's events in the order
// they were posted: the thread that fires an event only copies it and never waits on the peer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "hq/status.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport {

class EventOutbox {
 public:
  // Sends one event body (as an event frame); called on the writer thread only.
  using Send = std::function<Status(const std::vector<uint8_t>& body)>;

  EventOutbox(Send send, size_t queueBound);
  ~EventOutbox() { stop(); }
  EventOutbox(const EventOutbox&) = delete;
  EventOutbox& operator=(const EventOutbox&) = delete;

  // Opens the queue of `cookie`, held: what is posted waits until start(cookie), so that the
  // answer to the advise reaches the peer before the first event.
  void open(uint32_t cookie);
  void start(uint32_t cookie);
  // Drops the queue of `cookie` with the events still waiting in it.
  void close(uint32_t cookie);

  // Copies the event into its subscription's queue. HQ_OK; HQ_E_RUX_BUSY when the queue is full
  // (the event is dropped); HQ_E_CLOSED when the subscription or the outbox ended;
  // HQ_E_RUX_VALUE_KIND for values an event cannot carry.
  Status post(const wire::Event& event);

  // Ends the writer after the event it is sending; what waits is dropped and later posts are
  // refused. Not from the writer (the Send).
  void stop();

 private:
  struct Queue {
    std::deque<std::vector<uint8_t>> bodies;
    bool held = true;
    bool ready = false;  // listed in ready_
  };

  void markReady(uint32_t cookie, Queue& queue);
  void run();

  const Send send_;
  const size_t queueBound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint32_t, Queue> queues_;
  std::deque<uint32_t> ready_;  // subscriptions with events to send, each once, in turn
  std::thread writer_;          // started with the first subscription
  bool stopping_ = false;
};

}  // namespace hq::transport
