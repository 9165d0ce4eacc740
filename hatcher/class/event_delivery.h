// Outgoing events in the process: the event call a firer builds (owning every value it carries,
// so a queued call never points into the firer's frame), the sinks that take it, and the queue
// that delivers calls that are not delivered at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hq/call_ctx.h"
#include "hq/logger.h"
#include "hq/rux_arg.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

enum class ShtcEvent : uint32_t { kServerEnd, kServerFailed, kServerStart, kEventLogged };

// One argument cell of an event, with its value copied in.
struct EventArgument {
  uint32_t kind = 0;  // RUX_ARG_UUID, RUX_ARG_STRING or RUX_ARG_ARRAY (of texts)
  RuxUuid id{};
  std::u16string text;
  std::vector<std::u16string> array;
};

struct Component;

struct EventCall {
  CompRef* compRef = nullptr;
  ShtcEvent event = ShtcEvent::kServerEnd;
  std::vector<EventArgument> arguments;
};

// Who advised a remote sink: the caller's connection (0: in the process), user and whether the
// caller administers the Server Hatcher, as the advise found them.
struct EventSubscriber {
  uint64_t connectionId = 0;
  std::u16string user;
  bool administrator = false;
};

// A subscriber: in the process, or the remote-call runtime's for a subscriber on one of its
// connections.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Status onEvent(const EventCall& call) = 0;
  virtual bool remote() const { return false; }
  // The remote-call connection whose subscriber advised it (0: in the process or unknown).
  virtual uint64_t connectionId() const { return 0; }
  // The caller who advised it; null for a sink of the process itself.
  virtual const EventSubscriber* subscriber() const { return nullptr; }
  // Whether the call reaches this sink, asked on the firing thread (`ctx` is the firer's).
  virtual bool hears(Component* component, CallCtx* ctx, const EventCall& call) {
    (void)component, (void)ctx, (void)call;
    return true;
  }
};

// How a sink at an index is served: kind 1 at once on a thread that delivers at once, every other
// kind (0, and 2 for indexes 2 and 5) through the queue.
uint32_t shtcSinkDeliveryKind(size_t index);

// The kind of the calling thread for event delivery (0 unless set). A thread of kind 1 delivers
// sinks of kind 1 at once.
uint32_t shtcCurrentTaskKind();
class ScopedTaskKind {
 public:
  explicit ScopedTaskKind(uint32_t kind);
  ~ScopedTaskKind();
  ScopedTaskKind(const ScopedTaskKind&) = delete;
  ScopedTaskKind& operator=(const ScopedTaskKind&) = delete;

 private:
  uint32_t saved_;
};

// The name of an event as traces and logs show it ("ServerStart").
const char16_t* shtcEventName(ShtcEvent event);

// Delivers a sink's call and logs a failure (ERROR on the logger given).
void shtcDeliverEvent(EventSink* sink, size_t index, const EventCall& call, Logger* logger);

// Queued calls in order on one thread, started on first use. At most kEventQueueLimit wait; a
// call beyond them is refused, counted and logged. stop() delivers what waits, then ends.
class EventQueue {
 public:
  static constexpr size_t kEventQueueLimit = 1024;
  ~EventQueue() { stop(); }
  Status queue(std::shared_ptr<EventSink> sink, size_t index,
               std::shared_ptr<const EventCall> call, Logger* logger);
  void stop();
  uint64_t dropped() const;

 private:
  struct Item {
    std::shared_ptr<EventSink> sink;
    size_t index;
    std::shared_ptr<const EventCall> call;
    Logger* logger;
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  std::thread worker_;
  bool stopping_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace hq
