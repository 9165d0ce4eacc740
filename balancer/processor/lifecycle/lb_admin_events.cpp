#include "balancer/processor/lifecycle/lb_admin_events.h"

#include <atomic>
#include <mutex>
#include <new>

#include "balancer/model/records/lb_records.h"
#include "hq/rux.h"
#include "hq/rux_class_desc.h"

namespace hq {
namespace {

// LogEvents, the Server Hatcher component's outgoing interface its administration events go on
// (the interface, which advise names; 7EE4566D-... is its connection point).
constexpr RuxUuid kLogEvents = ruxUuidFromText("6C7FA763-2FAD-404C-B6AD-4AFEFC779C72");
// EventLogged(name, level, message[]): the values a delivery carries.
constexpr uint32_t kNameValue = 0;
constexpr uint32_t kMessageValue = 2;

// The subscription: the peer holds it as an interface, the event source as a sink. Deliveries may
// run on the source's threads while the peer lets go, so the peer is read under a lock and
// cleared before the subscription ends; the object lives on until both holders let go.
class LbAdminSink final : public RuxInterface, public RuxEventSink {
 public:
  LbAdminSink(LbPeer* peer, CompRef* source) : peer_(peer), source_(source) {}

  Status subscribe(CallCtx* ctx) {
    refs_.fetch_add(1);
    Status status = source_->classObject->advise(source_, ctx, kLogEvents, this, &cookie_);
    if (status != HQ_OK) refs_.fetch_sub(1);
    subscribed_ = status == HQ_OK;
    return status;
  }

  Status addRef(CallCtx*, uint32_t* count) override {
    uint32_t now = refs_.fetch_add(1) + 1;
    if (count) *count = now;
    return HQ_OK;
  }
  // The peer's release: no event reaches the peer from here on, and the source lets go.
  Status release(CallCtx* ctx, uint32_t* count) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      peer_ = nullptr;
    }
    if (subscribed_) {
      subscribed_ = false;
      source_->classObject->unadvise(source_, ctx, kLogEvents, cookie_);
    }
    uint32_t left = drop();
    if (count) *count = left;
    return HQ_OK;
  }

  Status deliver(uint16_t, const RuxEventValue* values, uint32_t count) override {
    if (count <= kMessageValue || values[kMessageValue].arrayCount == 0) return HQ_OK;
    std::lock_guard<std::mutex> guard(mutex_);
    if (peer_)
      lbAdminEventHandler(peer_, values[kNameValue].text, values[kMessageValue].array[0]);
    return HQ_OK;
  }
  // The source's release.
  void release() override { drop(); }

 private:
  uint32_t drop() {
    uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  std::mutex mutex_;
  std::atomic<uint32_t> refs_{1};
  LbPeer* peer_;
  CompRef* source_;
  uint32_t cookie_ = 0;
  bool subscribed_ = false;
};

bool contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

}  // namespace

Status lbClusterRegisterAdminHandler(LbProcessor* processor, CallCtx* ctx, LbPeer* peer) {
  if (!peer || !processor->adminObject) return HQ_E_INVALID_ARG;
  auto* sink = new (std::nothrow) LbAdminSink(peer, processor->adminObject);
  if (!sink) return HQ_E_NOMEM;
  Status status = sink->subscribe(ctx);
  if (status != HQ_OK) {
    static_cast<RuxInterface*>(sink)->release(ctx, nullptr);
    return ctx->callStatus ? ctx->callStatus->failCallStatus(ctx, status) : status;
  }
  lbClusterUnregisterAdminHandler(peer);
  peer->adminSink = sink;
  return HQ_OK;
}

void lbClusterUnregisterAdminHandler(LbPeer* peer) {
  if (!peer || !peer->adminSink) return;
  RuxInterface* held = peer->adminSink;
  peer->adminSink = nullptr;
  held->release(nullptr, nullptr);
}

int64_t lbAdminEventHandler(LbPeer* peer, std::u16string_view event, std::u16string_view firstArgument) {
  bool trusted = peer->processor && peer->processor->trustedPeers;
  bool pause = contains(event, u"PauseServer") || (trusted && contains(event, u"Pause"));
  bool resume = contains(event, u"ContinueServer") || (trusted && contains(event, u"Resume"));
  if (!pause && !resume) return -1;
  if (!contains(firstArgument, u"STOP")) return -1;
  if (pause) return peer->availability.add(1);
  // More resumes than pauses (a resume of a server paused before this processor started) must
  // not make the peer look more than available.
  int64_t value = peer->availability.get();
  while (value > 0 && !peer->availability.value.compare_exchange_weak(value, value - 1)) {
  }
  return value > 0 ? value - 1 : value;
}

}  // namespace hq
