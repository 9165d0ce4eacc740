// Subscribers on remote-call connections: the runtime advises its sink on one of the component's
// outgoing interfaces (by the interface's id in the class description) and gets the index of
// the place the sink took as its cookie. Each event reaches the sink as the runtime's values,
// named by the event's method-descriptor index in its outgoing row.
#pragma once

#include <cstdint>

#include "hatcher/class/event_delivery.h"
#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "hq/status.h"

namespace hq {

struct Component;
class EventSource;

// The runtime's sink as one of a source's sinks. The runtime's sink is released once the source
// and every queued call are done with it, unless the advise failed (the runtime keeps it then).
class RemoteEventSink final : public EventSink {
 public:
  RemoteEventSink(RuxEventSink* sink, uint64_t connectionId)
      : sink_(sink), connectionId_(connectionId) {}
  ~RemoteEventSink() override;
  RemoteEventSink(const RemoteEventSink&) = delete;
  RemoteEventSink& operator=(const RemoteEventSink&) = delete;

  Status onEvent(const EventCall& call) override;
  bool remote() const override { return true; }
  uint64_t connectionId() const override { return connectionId_; }
  void disown() { sink_ = nullptr; }

 private:
  RuxEventSink* sink_;
  uint64_t connectionId_;
};

// The event's method-descriptor index in its outgoing row of the class description.
uint16_t shtcEventDescriptorIndex(ShtcEvent event);

// The component's source of the outgoing interface iid; null for any other id.
EventSource* shtcEventSourceOf(Component* component, const RuxUuid& iid);

// The class's advise and unadvise for the runtime. HQ_E_RUX_COMPONENT_GONE once the component
// is ending, HQ_E_RUX_NO_INTERFACE for an id that is not an outgoing interface of the class.
Status shtcEventAdvise(CompRef* ref, CallCtx* ctx, const RuxUuid& iid, RuxEventSink* sink,
                       uint32_t* cookie);
// The class's adviseAt: the runtime's sink at `index` of the source (the COM engine's subscriber
// at 4), as a subscriber of the caller's connection; HQ_E_MAP_KEY_EXISTS when the index is taken.
Status shtcEventAdviseAt(CompRef* ref, CallCtx* ctx, const RuxUuid& iid, uint32_t index,
                         RuxEventSink* sink);
Status shtcEventUnadvise(CompRef* ref, CallCtx* ctx, const RuxUuid& iid, uint32_t cookie);

}  // namespace hq
