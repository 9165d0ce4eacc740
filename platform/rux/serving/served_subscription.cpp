#include "platform/rux/serving/served_subscription.h"

#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/remote_event_sink.h"

namespace hq::rux {

namespace {

// Runs `use` on the class object with a context of the connection's session while the
// component is still served (it holds the component meanwhile); HQ_E_RUX_COMPONENT_GONE after.
template <class Use>
Status withComponent(ServedComponent& component, Use&& use) {
  CompRef* ref = component.ref();
  if (!runtime().objectOps.components().hold(ref)) return HQ_E_RUX_COMPONENT_GONE;
  CallCtx ctx;
  component.session()->bind(&ctx);
  Status status = use(ref, &ctx);
  if (ref->useCount.fetch_sub(1) == 1) ctx.objOps->destroyCompRef(&ctx, ref);
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
  return status;
}

std::u16string userOf(ServedSession& session) {
  uint32_t length = 0;
  const char16_t* name = session.session()->userName(&length);
  return std::u16string(name, length);
}

class ServedSubscription final : public transport::RemoteSubscription {
 public:
  ServedSubscription(std::shared_ptr<ServedComponent> component, const RuxUuid& eventIid,
                     uint32_t classCookie, RemoteEventSink* sink)
      : component_(std::move(component)),
        eventIid_(eventIid),
        classCookie_(classCookie),
        sink_(sink) {}
  ~ServedSubscription() override { sink_->release(); }

  // A component that ended let go of its sinks already.
  Status cancel() override {
    Status status = withComponent(*component_, [&](CompRef* ref, CallCtx* ctx) {
      return ref->classObject->unadvise(ref, ctx, eventIid_, classCookie_);
    });
    return status == HQ_E_RUX_COMPONENT_GONE ? HQ_OK : status;
  }

 private:
  const std::shared_ptr<ServedComponent> component_;
  const RuxUuid eventIid_;
  const uint32_t classCookie_;
  RemoteEventSink* const sink_;  // the runtime's use
};

}  // namespace

Status subscribeRemote(const std::shared_ptr<ServedComponent>& component,
                       std::shared_ptr<transport::EventOutbox> outbox, const RuxUuid& eventIid,
                       uint32_t cookie, std::unique_ptr<transport::RemoteSubscription>* out) {
  auto* sink = new RemoteEventSink(std::move(outbox), cookie, userOf(*component->session()),
                                   component->session()->connectionId());
  uint32_t classCookie = 0;
  Status status = withComponent(*component, [&](CompRef* ref, CallCtx* ctx) {
    return ref->classObject->advise(ref, ctx, eventIid, sink, &classCookie);
  });
  if (status != HQ_OK) {
    sink->release();  // the use the source did not take
    sink->release();
    return status;
  }
  *out = std::make_unique<ServedSubscription>(component, eventIid, classCookie, sink);
  return HQ_OK;
}

}  // namespace hq::rux
