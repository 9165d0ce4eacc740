#include "platform/rux/com/connection_point.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "hq/rux_class_desc.h"

namespace hq::rux {
namespace {

// COM subscribers sit at this index of the component's event source.
constexpr uint32_t kComSinkIndex = 4;

// A context of the engine's default session for work no caller's context covers (advising the
// engine's subscriber, an event delivery, the container of a point).
class OwnContext {
 public:
  explicit OwnContext(BindingEngine& engine) { engine.bindOwnContext(get()); }
  ~OwnContext() {
    if (get()->ctxOps) get()->ctxOps->closeCtx(get(), get()->ctxOps);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
  CallCtx* get() { return reinterpret_cast<CallCtx*>(storage_); }

 private:
  alignas(16) unsigned char storage_[HQ_CALL_CTX_SIZE] = {};
};

// An event's values as cells of runtime values this delivery made (delivery kind 1), freed when
// it ends.
class EventCells {
 public:
  explicit EventCells(CallCtx* ctx) : ctx_(ctx) {}
  ~EventCells() {
    for (uint32_t i = 0; i < count_; ++i) {
      ArgCell& cell = cells_[i];
      if (cell.kind == RUX_ARG_STRING && cell.value.string)
        ctx_->ctxOps->freeString(ctx_, 1, cell.value.string);
      if (cell.kind == RUX_ARG_ARRAY && cell.value.array)
        ctx_->ctxOps->freeArray(ctx_, 1, 1, RUX_ARRAY_STRING, 0, cell.value.array);
    }
  }
  EventCells(const EventCells&) = delete;
  EventCells& operator=(const EventCells&) = delete;

  Status fill(const RuxEventValue* values, uint32_t count) {
    if (count > cells_.size()) return HQ_E_INVALID_ARG;
    for (uint32_t i = 0; i < count; ++i) {
      ArgCell& cell = cells_[i];
      cell.kind = values[i].kind;
      cell.direction = RUX_DIR_IN;
      ++count_;
      Status status = fillValue(values[i], &cell.value);
      if (status != HQ_OK) return status;
    }
    return HQ_OK;
  }
  const ArgCell* cells() const { return cells_.data(); }
  uint32_t count() const { return count_; }

 private:
  Status fillValue(const RuxEventValue& value, ArgCell::Value* out) {
    switch (value.kind) {
      case RUX_ARG_UUID:
        out->uuid = value.id;
        return HQ_OK;
      case RUX_ARG_STRING:
        if (!value.text.data()) return HQ_OK;
        return newString(value.text, &out->string);
      case RUX_ARG_ARRAY: {
        Status status =
            ctx_->ctxOps->newArray(ctx_, 1, RUX_ARRAY_STRING, 0, value.arrayCount, &out->array);
        if (status != HQ_OK) {
          out->array = nullptr;
          return status;
        }
        for (uint32_t i = 0; i < value.arrayCount; ++i) {
          status = newString(value.array[i], &out->array->strings()[i]);
          if (status != HQ_OK) return status;
        }
        return HQ_OK;
      }
      default:
        return HQ_E_INVALID_ARG;
    }
  }
  Status newString(std::u16string_view text, RuxString** out) {
    Status status = ctx_->ctxOps->newString(ctx_, 1, static_cast<uint32_t>(text.size()), out);
    if (status != HQ_OK) {
      *out = nullptr;
      return status;
    }
    if (!text.empty()) std::memcpy((*out)->text(), text.data(), text.size() * sizeof(char16_t));
    return HQ_OK;
  }

  CallCtx* ctx_;
  std::array<ArgCell, kRuxMaxEventParams> cells_{};
  uint32_t count_ = 0;
};

class ConnPoint;

// The deliveries running on this thread, innermost first: a point that closes inside one of its
// own deliveries (a sink releasing it from its event) must not wait for that delivery.
struct DeliveryFrame {
  const ConnPoint* point;
  DeliveryFrame* outer;
};
thread_local DeliveryFrame* tDeliveries = nullptr;

uint32_t deliveriesHere(const ConnPoint* point) {
  uint32_t n = 0;
  for (DeliveryFrame* frame = tDeliveries; frame; frame = frame->outer) n += frame->point == point;
  return n;
}

// The engine's subscriber on the component's event source while COM sinks are advised. It keeps
// the point's memory, never its binding: a component whose COM clients all let go still ends,
// and its source then lets go of the subscriber.
class PointSubscriber final : public RuxEventSink {
 public:
  explicit PointSubscriber(ConnPoint* point);
  Status deliver(uint16_t event, const RuxEventValue* values, uint32_t count) override;
  void release() override;
  // The source never took it.
  void discard();

 private:
  ~PointSubscriber() = default;
  ConnPoint* point_;
};

class ConnPoint final : public ComConnPoint {
 public:
  ConnPoint(BindingEngine& engine, EngineBinding* binding, size_t row)
      : engine_(engine), binding_(binding), row_(row) {}
  ConnPoint(const ConnPoint&) = delete;
  ConnPoint& operator=(const ConnPoint&) = delete;

  com::HRESULT QueryInterface(com::REFIID iid, void** out) override {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    if (iid != com::IID_IUnknown && iid != com::IID_IConnectionPoint) return com::E_NOINTERFACE;
    AddRef();
    *out = static_cast<com::IConnectionPoint*>(this);
    return com::S_OK;
  }
  com::ULONG AddRef() override { return ++count_; }
  com::ULONG Release() override {
    hold();
    com::ULONG left = --count_;
    if (left == 0) closeIfUnused();
    unhold();
    return left;
  }

  com::HRESULT GetConnectionInterface(com::IID* iid) override {
    if (!iid) return com::E_POINTER;
    *iid = com::guidOf(*row().outgoingIid);
    return com::S_OK;
  }
  com::HRESULT GetConnectionPointContainer(com::IConnectionPointContainer** out) override {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    OwnContext ctx(engine_);
    uint32_t found = 0;
    Status status = engine_.comQueryInterface(ctx.get(), binding_, com::IID_IConnectionPointContainer,
                                              reinterpret_cast<void**>(out), &found);
    if (status != HQ_OK) return engine_.comStatusToHresult(ctx.get(), 0, 0, 1, status, 0, nullptr);
    return found ? com::S_OK : com::E_NOINTERFACE;
  }
  com::HRESULT Advise(com::IUnknown* sink, com::DWORD* cookie) override;
  com::HRESULT Unadvise(com::DWORD cookie) override;
  com::HRESULT EnumConnections(com::IEnumConnections** out) override {
    if (out) *out = nullptr;
    return com::E_NOTIMPL;
  }

  uint32_t snapshotSinks(com::IUnknown** out, uint32_t capacity) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < sinks_.size() && i < capacity; ++i) {
      out[i] = sinks_[i].sink;
      out[i]->AddRef();
    }
    return static_cast<uint32_t>(sinks_.size());
  }
  ComBinding* binding() override { return binding_; }

  void hold() { ++life_; }
  void unhold() {
    if (--life_ == 0) delete this;
  }

  Status deliverEvent(uint16_t event, const RuxEventValue* values, uint32_t count);
  void subscriberGone(PointSubscriber* subscriber) {
    std::lock_guard lock(mutex_);
    if (subscriber_ == subscriber) subscriber_ = nullptr;
  }

 private:
  struct Advised {
    com::DWORD cookie;
    com::IUnknown* sink;
  };

  ~ConnPoint() = default;

  const ComConnPointRow& row() const {
    return binding_->compRef->classObject->comTables()->connectionPoints[row_];
  }
  RuxClassObject* classObject() const { return binding_->compRef->classObject; }
  com::HRESULT attach();
  void closeIfUnused();

  BindingEngine& engine_;
  EngineBinding* binding_;  // one use held from the point's making until it closes
  size_t row_;
  std::atomic<com::ULONG> count_{1};  // COM references
  std::atomic<uint32_t> life_{1};     // the memory: the open point, subscribers, running calls
  bool closed_ = false;               // under the binding's pointsLock

  std::mutex attachMutex_;  // one advise or unadvise at the component's source at a time
  std::mutex mutex_;        // the sinks, the cookie, the subscriber; never held over a call out
  std::vector<Advised> sinks_;
  com::DWORD nextCookie_ = 1;
  PointSubscriber* subscriber_ = nullptr;

  // Deliveries read the binding: a closing point waits until those of other threads are done.
  std::mutex gateMutex_;
  std::condition_variable gateDone_;
  uint32_t delivering_ = 0;
  bool gateClosed_ = false;
};

PointSubscriber::PointSubscriber(ConnPoint* point) : point_(point) { point_->hold(); }

Status PointSubscriber::deliver(uint16_t event, const RuxEventValue* values, uint32_t count) {
  return point_->deliverEvent(event, values, count);
}

void PointSubscriber::release() {
  point_->subscriberGone(this);
  discard();
}

void PointSubscriber::discard() {
  ConnPoint* point = point_;
  delete this;
  point->unhold();
}

com::HRESULT ConnPoint::Advise(com::IUnknown* sink, com::DWORD* cookie) {
  if (!cookie) return com::E_POINTER;
  *cookie = 0;
  if (!sink) return com::E_POINTER;
  const ComConnPointRow& described = row();
  void* itf = nullptr;
  if (com::FAILED(sink->QueryInterface(com::guidOf(described.sinkIid), &itf)) || !itf) {
    itf = nullptr;
    if (com::FAILED(sink->QueryInterface(com::guidOf(*described.outgoingIid), &itf)) || !itf)
      return com::CONNECT_E_CANNOTCONNECT;
  }
  auto* advised = static_cast<com::IUnknown*>(itf);
  std::unique_lock attaching(attachMutex_);
  com::HRESULT hr = attach();
  if (com::FAILED(hr)) {
    attaching.unlock();
    advised->Release();
    return hr;
  }
  std::lock_guard lock(mutex_);
  if (nextCookie_ == 0) nextCookie_ = 1;
  *cookie = nextCookie_++;
  sinks_.push_back({*cookie, advised});
  return com::S_OK;
}

// Under attachMutex_: the engine's subscriber on the component's source, unless one is there.
com::HRESULT ConnPoint::attach() {
  {
    std::lock_guard lock(mutex_);
    if (subscriber_) return com::S_OK;
  }
  auto* subscriber = new (std::nothrow) PointSubscriber(this);
  if (!subscriber) return com::E_OUTOFMEMORY;
  OwnContext ctx(engine_);
  Status status = classObject()->adviseAt(binding_->compRef, ctx.get(), *row().outgoingIid,
                                          kComSinkIndex, subscriber);
  if (status != HQ_OK) {
    subscriber->discard();
    if (status == HQ_E_MAP_KEY_EXISTS) return com::CONNECT_E_ADVISELIMIT;
    return engine_.comStatusToHresult(ctx.get(), 0, 0, 1, status, 0, nullptr);
  }
  std::lock_guard lock(mutex_);
  subscriber_ = subscriber;
  return com::S_OK;
}

com::HRESULT ConnPoint::Unadvise(com::DWORD cookie) {
  com::IUnknown* gone = nullptr;
  {
    std::lock_guard attaching(attachMutex_);
    PointSubscriber* detach = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = sinks_.begin();
      while (it != sinks_.end() && it->cookie != cookie) ++it;
      if (it == sinks_.end()) return com::CONNECT_E_NOCONNECTION;
      gone = it->sink;
      sinks_.erase(it);
      if (sinks_.empty()) detach = subscriber_;
    }
    if (detach) {
      // The source lets go of the subscriber (now, or after deliveries that hold it); a
      // refusal (the component ending) leaves it there, delivering to no sink.
      OwnContext ctx(engine_);
      if (classObject()->unadvise(binding_->compRef, ctx.get(), *row().outgoingIid,
                                  kComSinkIndex) == HQ_OK)
        subscriberGone(detach);
    }
  }
  gone->Release();
  return com::S_OK;
}

void ConnPoint::closeIfUnused() {
  {
    std::lock_guard points(binding_->pointsLock);
    if (closed_ || count_ != 0) return;
    {
      std::lock_guard lock(mutex_);
      if (!sinks_.empty()) return;
    }
    closed_ = true;
    if (binding_->points.size() > row_ && binding_->points[row_] == this)
      binding_->points[row_] = nullptr;
  }
  {
    std::unique_lock gate(gateMutex_);
    gateClosed_ = true;
    uint32_t here = deliveriesHere(this);
    gateDone_.wait(gate, [&] { return delivering_ == here; });
  }
  OwnContext ctx(engine_);
  PointSubscriber* detach = nullptr;
  {
    std::lock_guard attaching(attachMutex_);
    {
      std::lock_guard lock(mutex_);
      detach = subscriber_;
    }
    if (detach && classObject()->unadvise(binding_->compRef, ctx.get(), *row().outgoingIid,
                                          kComSinkIndex) == HQ_OK)
      subscriberGone(detach);
  }
  engine_.comReleaseBinding(ctx.get(), binding_);
  unhold();
}

Status ConnPoint::deliverEvent(uint16_t event, const RuxEventValue* values, uint32_t count) {
  {
    std::lock_guard lock(mutex_);
    if (sinks_.empty()) return HQ_OK;
  }
  {
    std::lock_guard gate(gateMutex_);
    if (gateClosed_) return HQ_OK;
    ++delivering_;
  }
  // A sink may let go of the point, and the source of the subscriber, inside the delivery.
  hold();
  DeliveryFrame frame{this, tDeliveries};
  tDeliveries = &frame;
  Status status = HQ_OK;
  {
    OwnContext ctx(engine_);
    EventCells cells(ctx.get());
    status = cells.fill(values, count);
    if (status == HQ_OK)
      row().handlers->deliver(this, ctx.get(), event, 1, cells.cells(), cells.count());
  }
  tDeliveries = frame.outer;
  {
    std::lock_guard gate(gateMutex_);
    --delivering_;
    gateDone_.notify_all();
  }
  unhold();
  return status;
}

}  // namespace

Status comFindConnectionPointOf(BindingEngine& engine, CallCtx* ctx, EngineBinding* binding,
                                const com::IID& iid, com::IConnectionPoint** out,
                                uint32_t* found) {
  (void)ctx;
  if (!out || !found) return HQ_E_INVALID_ARG;
  *out = nullptr;
  *found = 0;
  if (!binding || !binding->compRef || !binding->compRef->classObject) return HQ_OK;
  const ComClassTables* tables = binding->compRef->classObject->comTables();
  if (!tables || !tables->connectionPoints) return HQ_OK;
  size_t row = 0;
  for (;; ++row) {
    const ComConnPointRow& described = tables->connectionPoints[row];
    if (!described.outgoingIid) return HQ_OK;
    if (com::guidOf(*described.outgoingIid) == iid || com::guidOf(described.sinkIid) == iid) break;
  }
  ConnPoint* made = nullptr;
  {
    std::lock_guard points(binding->pointsLock);
    if (binding->points.size() <= row) binding->points.resize(row + 1, nullptr);
    auto* living = static_cast<ConnPoint*>(binding->points[row]);
    if (living) {
      // Under pointsLock, so a point whose count reached 0 is taken back before it closes.
      living->AddRef();
      *out = living;
      *found = 1;
      return HQ_OK;
    }
    made = new (std::nothrow) ConnPoint(engine, binding, row);
    if (!made) return HQ_E_NOMEM;
    binding->points[row] = made;
  }
  // The caller's use keeps the binding meanwhile; nobody can close the point before the
  // caller's reference goes.
  engine.holdBinding(binding);
  *out = made;
  *found = 1;
  return HQ_OK;
}

}  // namespace hq::rux
