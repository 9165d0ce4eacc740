// The component's sources of its two outgoing interfaces, HatcherEvents and LogEvents: each names
// its connection point. Events are fired through them once event delivery is built; for now a
// source is made with the component and told of its end.
#pragma once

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
  EventSource() = default;
  explicit EventSource(const RuxUuid& connectionPoint) : connectionPoint_(connectionPoint) {}
  virtual ~EventSource() = default;

  // The component ends (its destructor calls this once for each source). Nothing is held yet.
  virtual Status componentEnding(CallCtx*) { return HQ_OK; }

  const RuxUuid& connectionPoint() const { return connectionPoint_; }

 private:
  RuxUuid connectionPoint_{};
};

}  // namespace hq
