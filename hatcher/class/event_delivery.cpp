/*
 * Carries one event call to one sink, on the calling thread or through a queue with a single
 * worker thread. A sink's index and the thread's kind, which ScopedTaskKind sets for a scope and
 * then restores, are what a firer compares to choose. Both ways end in shtcDeliverEvent, which
 * logs a failed status and returns nothing.
 */
#include "hatcher/class/event_delivery.h"

#include "runtime/frame/log.h"

namespace hq {
namespace {

thread_local uint32_t taskKind = 0;

}  // namespace

uint32_t shtcSinkDeliveryKind(size_t index) {
  if (index == 0) return 0;
  return index == 2 || index == 5 ? 2 : 1;
}

uint32_t shtcCurrentTaskKind() { return taskKind; }

ScopedTaskKind::ScopedTaskKind(uint32_t kind) : saved_(taskKind) { taskKind = kind; }
ScopedTaskKind::~ScopedTaskKind() { taskKind = saved_; }

const char16_t* shtcEventName(ShtcEvent event) {
  switch (event) {
    case ShtcEvent::kServerEnd: return u"ServerEnd";
    case ShtcEvent::kServerFailed: return u"ServerFailed";
    case ShtcEvent::kServerStart: return u"ServerStart";
    case ShtcEvent::kEventLogged: return u"EventLogged";
  }
  return u"";
}

void shtcDeliverEvent(EventSink* sink, size_t index, const EventCall& call, Logger* logger) {
  Status status = sink->onEvent(call);
  if (status != HQ_OK)
    HQ_LOG_TEXT(logger, LOG_ERROR, "The %s event did not reach sink %u: status 0x%08x.",
                shtcEventName(call.event), static_cast<uint32_t>(index), status);
}

Status EventQueue::queue(std::shared_ptr<EventSink> sink, size_t index,
                         std::shared_ptr<const EventCall> call, Logger* logger) {
  std::unique_lock lock(mutex_);
  if (stopping_ || items_.size() >= kEventQueueLimit) {
    // Count and reason are read under the mutex, which is then released so that logging holds up
    // neither the worker nor other callers. The call is still intact here: it is moved only once
    // accepted.
    auto dropped = static_cast<uint32_t>(++dropped_);
    const char16_t* why = stopping_ ? u"ending" : u"full";
    lock.unlock();
    HQ_LOG_TEXT(logger, LOG_ERROR,
                "The %s event for sink %u is dropped: the event queue is %s (%u dropped).",
                shtcEventName(call->event), static_cast<uint32_t>(index), why, dropped);
    return HQ_E_OUTPUT_FULL;
  }
  items_.push_back({std::move(sink), index, std::move(call), logger});
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  wake_.notify_one();
  return HQ_OK;
}

void EventQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
    // An empty queue here means stopping_ is set; while items remain they are delivered first.
    if (items_.empty()) return;
    Item item = std::move(items_.front());
    items_.pop_front();
    // Delivery runs unlocked, so a slow sink does not block queue().
    lock.unlock();
    shtcDeliverEvent(item.sink.get(), item.index, *item.call, item.logger);
    lock.lock();
  }
}

void EventQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Read without the mutex: once stopping_ is set, queue() refuses before it could start a thread.
  if (worker_.joinable()) worker_.join();
}

uint64_t EventQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace hq
