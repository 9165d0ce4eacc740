/*
 * Turns each outgoing event into one shared EventCall and offers it to the sinks of the
 * component's matching source. The public functions only copy their arguments into cells; fire()
 * does the rest: it enters the component, picks a logger, builds the call, hands it out and
 * leaves. The component's lock stays held shared throughout, so a close waits for a firing in
 * progress.
 */
#include "hatcher/class/event_firers.h"

#include <memory>
#include <string>

#include "hatcher/class/component.h"
#include "hatcher/class/component_gate.h"
#include "hatcher/class/event_delivery.h"
#include "hq/kernel.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

std::u16string loggerName(ShtcEvent event) {
  // For example, kServerStart gives "App.ServerHatcher.HatcherEvents.ServerStart" and kEventLogged
  // gives "App.ServerHatcher.LogEvents.EventLogged".
  std::u16string name = event == ShtcEvent::kEventLogged ? u"App.ServerHatcher.LogEvents."
                                                         : u"App.ServerHatcher.HatcherEvents.";
  return name + shtcEventName(event);
}

// The logger named after the event, or the caller's when the kernel has none.
Logger* namedLogger(ShtcEvent event, Logger* fallback) {
  if (!hqKernel || !hqKernel->loggerService()) return fallback;
  std::u16string name = loggerName(event);
  Logger* named = hqKernel->loggerService()->hqLoggerByName(name.data(), uint32_t(name.size()));
  return named ? named : fallback;
}

EventSource& sourceOf(Component* component, ShtcEvent event) {
  return event == ShtcEvent::kEventLogged ? component->logEvents : component->hatcherEvents;
}

// Hands the call to each advised sink: kind 1 at once on a thread of kind 1, the rest queued.
// The call owns its values, so the queue may deliver it after the firer has returned.
void handToSinks(Component* component, CallCtx* ctx, EventSource& source,
                 const std::shared_ptr<const EventCall>& call, Logger* logger) {
  EventSource::Sinks sinks = source.sinks();
  for (size_t index = 0; index < sinks.size(); ++index) {
    // An empty place is skipped but still counts, since the index decides the delivery kind. The
    // sink is asked now, not on the queue's thread, because ctx belongs to the firer.
    if (!sinks[index] || !sinks[index]->hears(component, ctx, *call)) continue;
    // A sink at index 4 has kind 1 and is called here if the thread's kind is 1; from a thread of
    // kind 0 the same sink is queued. Sinks at 0, 2 and 5 are queued from any thread.
    if (shtcSinkDeliveryKind(index) == 1 && shtcCurrentTaskKind() == 1)
      shtcDeliverEvent(sinks[index].get(), index, *call, logger);
    else
      source.queue().queue(sinks[index], index, call, logger);
  }
}

Status fire(CompRef* ref, CallCtx* ctx, ShtcEvent event, std::vector<EventArgument> arguments) {
  // The context carries the event's logger while the sinks are asked and called, and gets the
  // caller's back at the end. The early return needs no restore, as nothing has been replaced by
  // then.
  Logger* saved = ctx->appLogger;
  const char16_t* name = shtcEventName(event);
  // The component is read only once its lock is held: until then it may be ending.
  Component* component = shtcComponentEnter(ref);
  if (!component) {
    Logger* logger = namedLogger(event, saved);
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Rux FIRE-EVENT RETURN (early) %d={compRef:%p}->ServerHatcher::%s()",
                int32_t(HQ_RC_NO_INSTANCE), ref, name);
    return HQ_RC_NO_INSTANCE;
  }
  EventSource& source = sourceOf(component, event);
  // The source's own logger for the event comes first, then the one named after the event, then
  // the caller's.
  Logger* logger = source.eventLogger(event);
  if (!logger) logger = namedLogger(event, saved);
  ctx->appLogger = logger;
  uint32_t traceLevel = hqLogGate(logger, LOG_TRACE) ? LOG_TRACE : LOG_DEBUG;
  HQ_LOG_TEXT(logger, traceLevel, "Rux FIRE-EVENT {compRef:%p}->ServerHatcher::%s()", ref, name);
  auto call = std::make_shared<EventCall>();
  call->compRef = ref;
  call->event = event;
  call->arguments = std::move(arguments);
  // Nothing comes back from here: a sink that fails or a full queue is logged, and the firing
  // still answers HQ_OK.
  handToSinks(component, ctx, source, call, logger);
  HQ_LOG_TEXT(logger, traceLevel, "Rux RETURN {compRef:%p}->ServerHatcher::%s()", ref, name);
  shtcComponentLeave(component);
  ctx->appLogger = saved;
  return HQ_OK;
}

EventArgument idArgument(const RuxUuid& id) {
  EventArgument argument;
  argument.kind = RUX_ARG_UUID;
  argument.id = id;
  return argument;
}

EventArgument textArgument(std::u16string_view text) {
  EventArgument argument;
  argument.kind = RUX_ARG_STRING;
  argument.text.assign(text);
  return argument;
}

}  // namespace

Status shtcFireServerEnd(CompRef* ref, CallCtx* ctx, const RuxUuid& serverId) {
  return fire(ref, ctx, ShtcEvent::kServerEnd, {idArgument(serverId)});
}

Status shtcFireServerFailed(CompRef* ref, CallCtx* ctx, std::u16string_view logicalServer,
                            std::u16string_view serverComponent) {
  return fire(ref, ctx, ShtcEvent::kServerFailed,
              {textArgument(logicalServer), textArgument(serverComponent)});
}

Status shtcFireServerStart(CompRef* ref, CallCtx* ctx, const RuxUuid& serverId) {
  return fire(ref, ctx, ShtcEvent::kServerStart, {idArgument(serverId)});
}

Status shtcFireEventLogged(CompRef* ref, CallCtx* ctx, std::u16string_view name,
                           std::u16string_view level,
                           const std::vector<std::u16string_view>& message) {
  EventArgument lines;
  lines.kind = RUX_ARG_ARRAY;
  // Each line is copied into a string of its own, because the views may end with the caller's
  // buffers while the call still waits in the queue.
  lines.array.assign(message.begin(), message.end());
  return fire(ref, ctx, ShtcEvent::kEventLogged,
              {textArgument(name), textArgument(level), std::move(lines)});
}

}  // namespace hq
