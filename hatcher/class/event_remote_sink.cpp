/*
 * Connects sinks of the remote-call runtime to the component's two event sources. An advise enters
 * the component, finds the source by interface id and wraps the runtime's sink in a
 * RemoteEventSink that remembers the subscriber. When an event fires, hears() decides on the
 * firing thread whether this subscriber gets it, and onEvent() later translates the call into the
 * runtime's values. The descriptor indexes and interface ids come from the class description at
 * compile time.
 */
#include "hatcher/class/event_remote_sink.h"

#include <array>
#include <memory>
#include <string_view>

#include "hatcher/class/component.h"
#include "hatcher/class/component_gate.h"
#include "hatcher/class/event_source.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/info/info_event_audience.h"

namespace hq {
namespace {

constexpr const RuxInterfaceDesc* outgoingRow(std::string_view name) {
  for (const RuxInterfaceDesc& row : kServerHatcherClass.interfaces)
    if (row.outgoing && row.name == name) return &row;
  return nullptr;
}

// A missing row makes the constant evaluation fail through the null pointer, and a missing event
// gives 0, which the static_assert below rejects. Either way a mismatch with the class description
// stops the build.
constexpr uint16_t descriptorIndex(std::string_view row, std::string_view event) {
  for (const RuxEventDesc& described : outgoingRow(row)->events)
    if (described.name == event) return described.index;
  return 0;
}

// By ShtcEvent: ServerEnd, ServerFailed, ServerStart, EventLogged.
constexpr std::array<uint16_t, 4> kDescriptorIndexes = {
    descriptorIndex("HatcherEvents", "ServerEnd"), descriptorIndex("HatcherEvents", "ServerFailed"),
    descriptorIndex("HatcherEvents", "ServerStart"), descriptorIndex("LogEvents", "EventLogged")};
static_assert(kDescriptorIndexes[0] != 0 && kDescriptorIndexes[1] != 0 &&
              kDescriptorIndexes[2] != 0 && kDescriptorIndexes[3] != 0);

constexpr RuxUuid kHatcherEventsIid = outgoingRow("HatcherEvents")->iid;
constexpr RuxUuid kLogEventsIid = outgoingRow("LogEvents")->iid;

// The component with its lock held for the length of an advise or unadvise.
class Entered {
 public:
  explicit Entered(CompRef* ref) : component_(shtcComponentEnter(ref)) {}
  // Leaves only what was entered: a null component means no lock is held.
  ~Entered() {
    if (component_) shtcComponentLeave(component_);
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  Component* get() const { return component_; }

 private:
  Component* component_;
};

// The caller of an advise as its subscriber: its connection, the session's user and whether it
// administers the Server Hatcher.
EventSubscriber subscriberOf(Component* component, CallCtx* ctx) {
  EventSubscriber who;
  if (!ctx) return who;
  who.connectionId = ctx->connectionId;
  // Copied, because the sink outlives the context of the advise.
  if (ctx->userName) who.user.assign(ctx->userName, ctx->userNameLength);
  who.administrator = InfoCall(component, ctx).administrator();
  return who;
}

}  // namespace

RemoteEventSink::RemoteEventSink(RuxEventSink* sink, Component* component, CallCtx* ctx)
    : sink_(sink),
      session_(ctx ? ctx->session : nullptr),
      subscriber_(subscriberOf(component, ctx)) {
  // The sink pointer gets no addRef: the wrapper takes over the runtime's use of it, and gives it
  // back through disown() when the advise fails.
  if (session_) session_->addRef();
}

RemoteEventSink::~RemoteEventSink() {
  if (sink_) sink_->release();
  if (session_) session_->release();
}

bool RemoteEventSink::hears(Component* component, CallCtx* ctx, const EventCall& call) {
  HatcherState* state = component->state;
  if (!state || !state->accessSecurity || call.arguments.empty()) return true;
  const RuxUuid& server = call.arguments[0].id;
  if (call.event == ShtcEvent::kServerStart) return heardStart(component, ctx, server);
  if (call.event != ShtcEvent::kServerEnd) return true;
  std::lock_guard lock(mutex_);
  // Erasing both answers and forgets: after a heard start the first ServerEnd finds the id and is
  // heard, while a second one for the same id finds nothing and is not.
  return heard_.erase(server) != 0;
}

// Asked in the subscriber's name: the firer's context with the subscriber's session and user.
bool RemoteEventSink::heardStart(Component* component, CallCtx* ctx, const RuxUuid& server) {
  // A copy, so the firer's own context keeps its session and user.
  CallCtx asked = *ctx;
  asked.session = session_;
  asked.userName = subscriber_.user.data();
  asked.userNameLength = static_cast<uint32_t>(subscriber_.user.size());
  // Asked before mutex_ is taken, so the lock covers only the set. Without a session there is
  // nobody to ask for, and the start is not heard.
  if (!session_ || !shtcInfoShowsLaunched(component, &asked, server)) return false;
  std::lock_guard lock(mutex_);
  // Pruning starts at 1024 entries and drops only servers no longer known as launched. If all 1024
  // are still known, none is dropped and the insert makes 1025.
  if (heard_.size() >= kHeardBound)
    std::erase_if(heard_, [&](const RuxUuid& id) { return !shtcInfoLaunchedKnown(component->state, id); });
  heard_.insert(server);
  return true;
}

Status RemoteEventSink::onEvent(const EventCall& call) {
  std::array<RuxEventValue, kRuxMaxEventParams> values{};
  // Checked before filling, since values has a fixed size.
  if (call.arguments.size() > values.size()) return HQ_E_INVALID_ARG;
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    const EventArgument& argument = call.arguments[i];
    values[i].kind = argument.kind;
    values[i].id = argument.id;
    values[i].text = argument.text;
    // Points into the call's own strings, so it is valid only as long as the call is; the caller
    // of onEvent keeps the call alive until deliver returns.
    values[i].array = argument.array.data();
    values[i].arrayCount = static_cast<uint32_t>(argument.array.size());
  }
  return sink_->deliver(shtcEventDescriptorIndex(call.event), values.data(),
                        static_cast<uint32_t>(call.arguments.size()));
}

uint16_t shtcEventDescriptorIndex(ShtcEvent event) {
  return kDescriptorIndexes[static_cast<size_t>(event)];
}

EventSource* shtcEventSourceOf(Component* component, const RuxUuid& iid) {
  // The result points into the component itself, so callers here use it only while Entered holds
  // the lock.
  if (iid == kHatcherEventsIid) return &component->hatcherEvents;
  if (iid == kLogEventsIid) return &component->logEvents;
  return nullptr;
}

Status shtcEventAdvise(CompRef* ref, CallCtx* ctx, const RuxUuid& iid, RuxEventSink* sink,
                       uint32_t* cookie) {
  if (!sink || !cookie) return HQ_E_INVALID_ARG;
  Entered entered(ref);
  if (!entered.get()) return HQ_E_RUX_COMPONENT_GONE;
  EventSource* source = shtcEventSourceOf(entered.get(), iid);
  if (!source) return HQ_E_RUX_NO_INTERFACE;
  auto remote = std::make_shared<RemoteEventSink>(sink, entered.get(), ctx);
  Status status = source->adviseFree(remote, cookie);
  // Without this the destructor would release a sink that the runtime still keeps. The use of the
  // session is released in any case.
  if (status != HQ_OK) remote->disown();
  return status;
}

Status shtcEventAdviseAt(CompRef* ref, CallCtx* ctx, const RuxUuid& iid, uint32_t index,
                         RuxEventSink* sink) {
  if (!sink) return HQ_E_INVALID_ARG;
  Entered entered(ref);
  if (!entered.get()) return HQ_E_RUX_COMPONENT_GONE;
  EventSource* source = shtcEventSourceOf(entered.get(), iid);
  if (!source) return HQ_E_RUX_NO_INTERFACE;
  auto remote = std::make_shared<RemoteEventSink>(sink, entered.get(), ctx);
  // The caller's index also fixes how the sink is served: at 4 it can be called at once on a
  // thread of kind 1, at 2 it goes through the queue.
  Status status = source->advise(index, remote);
  if (status != HQ_OK) remote->disown();
  return status;
}

Status shtcEventUnadvise(CompRef* ref, CallCtx* ctx, const RuxUuid& iid, uint32_t cookie) {
  Entered entered(ref);
  if (!entered.get()) return HQ_E_RUX_COMPONENT_GONE;
  EventSource* source = shtcEventSourceOf(entered.get(), iid);
  if (!source) return HQ_E_RUX_NO_INTERFACE;
  // Without a context the connection id is 0, the same id a sink advised without a context
  // carries.
  return source->unadviseRemote(cookie, ctx ? ctx->connectionId : 0);
}

}  // namespace hq
