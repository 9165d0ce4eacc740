// The component's sources of its two outgoing interfaces, HatcherEvents and LogEvents: each names
// its connection point and keeps the in-process sinks advised on it (indexes 0 to 6) and the queue
// of their calls that are not delivered at once. The component's end stops the queue after it
// delivered what waits and lets the sinks go.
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

  // Puts an in-process sink at index: HQ_E_INVALID_ARG for an index past 6 or no sink,
  // HQ_E_MAP_KEY_EXISTS when the index is taken, HQ_E_NOT_SUPPORTED for a remote sink (remote
  // subscribers are not served yet).
  Status advise(size_t index, std::shared_ptr<EventSink> sink);
  void unadvise(size_t index);
  Sinks sinks() const;
  EventQueue& queue() { return queue_; }

  // The logger an event of this source writes on, when not the one named after the event.
  void setEventLogger(ShtcEvent event, Logger* logger);
  Logger* eventLogger(ShtcEvent event) const;

  const RuxUuid& connectionPoint() const { return connectionPoint_; }

 private:
  RuxUuid connectionPoint_{};
  mutable std::mutex mutex_;
  Sinks sinks_;
  std::array<Logger*, 4> loggers_{};
  EventQueue queue_;
};

}  // namespace hq
