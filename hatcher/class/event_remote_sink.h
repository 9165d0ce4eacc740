// Subscribers on remote-call connections: the runtime advises its sink on one of the component's
// outgoing interfaces (by the interface's id in the class description) and gets the index of
// the place the sink took as its cookie. Each event reaches the sink as the runtime's values,
// named by the event's method-descriptor index in its outgoing row.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include "hatcher/class/event_delivery.h"
#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "hq/status.h"

namespace hq {

struct Component;
class EventSource;

// The runtime's sink as one of a source's sinks. The runtime's sink is released once the source
// and every queued call are done with it, unless the advise failed (the runtime keeps it then).
// With the Server Hatcher's access security on, a subscriber hears a launched server's
// ServerStart only when ListLaunchedServers would show it that server, and its ServerEnd only
// after it heard the start: the sink keeps a use of the subscriber's session to ask.
class RemoteEventSink final : public EventSink {
 public:
  // The subscriber of the advise's context; takes a use of its session.
  RemoteEventSink(RuxEventSink* sink, Component* component, CallCtx* ctx);
  ~RemoteEventSink() override;
  RemoteEventSink(const RemoteEventSink&) = delete;
  RemoteEventSink& operator=(const RemoteEventSink&) = delete;

  Status onEvent(const EventCall& call) override;
  bool remote() const override { return true; }
  uint64_t connectionId() const override { return subscriber_.connectionId; }
  const EventSubscriber* subscriber() const override { return &subscriber_; }
  bool hears(Component* component, CallCtx* ctx, const EventCall& call) override;
  void disown() { sink_ = nullptr; }

  // The servers whose start a subscriber may have heard without their end (servers whose end
  // fires no event) are forgotten beyond this many once they left the launched-server table.
  static constexpr size_t kHeardBound = 1024;

 private:
  bool heardStart(Component* component, CallCtx* ctx, const RuxUuid& server);

  RuxEventSink* sink_;
  RuxSession* session_;
  EventSubscriber subscriber_;
  std::mutex mutex_;
  struct UuidOrder {
    bool operator()(const RuxUuid& a, const RuxUuid& b) const {
      return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
    }
  };
  std::set<RuxUuid, UuidOrder> heard_;  // servers whose start this subscriber heard, until their end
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
