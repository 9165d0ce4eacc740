// The component's sources of its two outgoing interfaces, HatcherEvents and LogEvents: each names
// its connection point and keeps the sinks advised on it (indexes 0 to 6, in the process or the
// remote-call runtime's) and the queue of their calls that are not delivered at once. The
// component's end stops the queue after it delivered what waits and lets the sinks go. A sink
// is let go outside the source's lock, once neither the source nor a queued call holds it.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "hatcher/class/event_delivery.h"
#include "hq/call_ctx.h"
#include "hq/rux_class_desc.h"
#include "hq/status.h"

namespace hq {

inline constexpr RuxUuid kShtcHatcherEventsPoint =
    ruxUuidFromText("3ABDFDC4-A2A1-41E5-B4EE-67C4DDFCD690");
inline constexpr RuxUuid kShtcLogEventsPoint =
    ruxUuidFromText("7EE4566D-70CC-48F3-8FE2-5AB936C41652");

class EventSource {
 public:
  static constexpr size_t kSinkSlots = 7;
  using Sinks = std::array<std::shared_ptr<EventSink>, kSinkSlots>;

  EventSource() = default;
  explicit EventSource(const RuxUuid& connectionPoint) : connectionPoint_(connectionPoint) {}
  virtual ~EventSource() = default;

  // The component ends (its destructor calls this once for each source).
  virtual Status componentEnding(CallCtx*);

  // Puts a sink at index: HQ_E_INVALID_ARG for an index past 6 or no sink, HQ_E_MAP_KEY_EXISTS
  // when the index is taken.
  Status advise(size_t index, std::shared_ptr<EventSink> sink);
  // A connection's subscribers are bounded so that no caller, however many connections it opens,
  // can take every place from an administrator: one subscription per connection, at most
  // kSubscriptionsPerUser per user unless the user administers, and index 0 only for an
  // administrator (or the process itself).
  static constexpr size_t kSubscriptionsPerConnection = 1;
  static constexpr size_t kSubscriptionsPerUser = 2;

  // Puts a sink at the first free index of 1 to 6, else at 0 (*index says which);
  // HQ_E_RUX_ADVISE_LIMIT when no place is free to it or its caller has all its bound allows
  // (the source then holds nothing of it).
  Status adviseFree(const std::shared_ptr<EventSink>& sink, uint32_t* index);
  void unadvise(size_t index);
  // Lets go of the remote sink at index, asked by a caller on connectionId (0: the process
  // itself, which may end any). HQ_E_RUX_UNKNOWN_SUBSCRIPTION when no remote sink is there, or
  // when another connection's subscriber advised it.
  Status unadviseRemote(size_t index, uint64_t connectionId);
  Sinks sinks() const;
  EventQueue& queue() { return queue_; }

  // The logger an event of this source writes on, when not the one named after the event.
  void setEventLogger(ShtcEvent event, Logger* logger);
  Logger* eventLogger(ShtcEvent event) const;

  const RuxUuid& connectionPoint() const { return connectionPoint_; }

 private:
  bool withinBounds(const EventSubscriber& who) const;

  RuxUuid connectionPoint_{};
  mutable std::mutex mutex_;
  Sinks sinks_;
  std::array<Logger*, 4> loggers_{};
  EventQueue queue_;
};

}  // namespace hq
