// The life of a ServerHatcher component: made by ClassNew, ended by the component destructor.
#include "hatcher/class/server_hatcher_class.h"

#include <atomic>
#include <new>

#include "hatcher/class/class_interfaces.h"
#include "hatcher/class/component.h"
#include "hatcher/class/component_gate.h"
#include "hatcher/class/event_firers.h"
#include "hatcher/class/event_remote_sink.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/start/hatcher_start.h"
#include "hatcher/launch/hatcher_event_firers.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

// One component per process: the core keeps the Server Hatcher's state process-wide (the state
// published under "SRVHATCH.HANDLE"), so a second start would load a second configuration, with
// the same ports, onto it.
std::atomic<bool> componentLive{false};

// Launched servers start and end in the core, which does not link the class.
constexpr ShtcEventFirers kFirers{shtcFireServerStart, shtcFireServerEnd, shtcFireServerFailed};

// The class's App and ARM loggers in the context for the length of a life operation.
class ClassLoggers {
 public:
  explicit ClassLoggers(CallCtx* ctx)
      : ctx_(ctx), savedApp_(ctx->appLogger), savedArm_(ctx->armLogger) {
    ctx->appLogger = shtcClassLoggers().classApp;
    ctx->armLogger = shtcClassLoggers().classArm;
  }
  ~ClassLoggers() {
    ctx_->appLogger = savedApp_;
    ctx_->armLogger = savedArm_;
  }
  ClassLoggers(const ClassLoggers&) = delete;
  ClassLoggers& operator=(const ClassLoggers&) = delete;

  bool complete() const { return ctx_->appLogger && ctx_->armLogger; }

 private:
  CallCtx* ctx_;
  Logger* savedApp_;
  Logger* savedArm_;
};

// A failure the class itself meets: posted, kept in the context, answered as the runtime says.
Status fail(CallCtx* ctx, Status code) {
  if (ctx->sink) hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, code);
  ctx->resultCode = code;
  return ctx->callStatus->failCallStatus(ctx, code);
}

constexpr RuxUuid kServerHatcherFactory = ruxUuidFromText("6A829631-BE4A-4CFF-82F6-B378705DF34C");

Component* newComponent(MemPool* pool, RuxClassObject* classObject, CompRef* ref) {
  void* block = pool->hqPoolAlloc(sizeof(Component), HQ_POOL_ZERO);
  if (!block) return nullptr;
  auto* component = new (block) Component{};
  component->classObject = classObject;
  component->pool = pool;
  component->compRef = ref;
  ref->useCount.fetch_add(1);
  shtcComponentSet(ref, component);
  return component;
}

// The steps of ClassNew after the reference exists; a nonzero status leaves the clean-up to the
// caller.
Status build(MemPool* pool, RuxClassObject* classObject, CompRef* ref, CallCtx* ctx) {
  Component* component = newComponent(pool, classObject, ref);
  if (!component) return fail(ctx, HQ_E_NOMEM);
  ctx->objOps->countComponent(ctx, 1, component);
  LockAttrs attrs;
  component->lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
  if (!component->lock) return HQ_RC_NO_LOGGER;
  shtcSetEventFirers(&kFirers);
  if (Status status = shtcHatcherConstruct(component, ctx)) {
    component->state = nullptr;
    return status;
  }
  // Peers name the class by its factory id in the URIs they bind ("classfactory=").
  ctx->objOps->nameClassFactory(ctx, &kServerHatcherFactory, &kServerHatcherClass.clsid);
  return ctx->objOps->registerComponent(ctx, 1, ref);
}

// Ends what a failed ClassNew made, its creator's use of the reference included.
void abandon(CompRef* ref, CallCtx* ctx) {
  if (Component* component = shtcComponentOf(ref)) {
    shtcComponentClose(ref, component);
    ServerHatcherCompDtor(component, ctx);
  } else {
    ctx->objOps->countComponent(ctx, 0, nullptr);
    componentLive.store(false);
  }
  hqRuxDropCompRefUse(ctx, ref);
}

uint32_t textLength(uint64_t word) {
  const auto* text = reinterpret_cast<const char16_t*>(word);
  uint32_t length = 0;
  while (text && text[length]) ++length;
  return length;
}

// The first nonzero status of the destructor's steps is its result.
void keepFirst(Status* result, Status status) {
  if (*result == HQ_OK) *result = status;
}

}  // namespace

Status ServerHatcherClass::init(CompRef*, CallCtx*, void*) { return HQ_OK; }

Status ServerHatcherClass::classNew(CallCtx* ctx, CompRef** out) {
  ClassLoggers loggers(ctx);
  if (!loggers.complete()) return HQ_RC_NO_LOGGER;
  uint64_t arm = ruxArmStart(ctx->armLogger);
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux LOGIC ENTRY {class:%p}->ServerHatcherClassNew()",
              static_cast<void*>(this));
  CompRef* ref = nullptr;
  Status status = HQ_OK;
  if (componentLive.exchange(true)) {
    status = fail(ctx, SHTC_E_COMPONENT_EXISTS);
  } else if ((status = ctx->objOps->newCompRef(this, ctx, &ref)) != HQ_OK) {
    componentLive.store(false);
  } else if ((status = build(pool_, this, ref, ctx)) == HQ_OK) {
    HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux NEW ServerHatcher (compRef:%p, comp:%p)",
                static_cast<void*>(ref), static_cast<void*>(shtcComponentOf(ref)));
    *out = ref;
  }
  ruxArmStop(ctx->armLogger, arm);
  if (status == HQ_OK) return HQ_OK;
  if (ref) abandon(ref, ctx);
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux NEW ServerHatcher failed (rc:%d), text=%.*s",
              static_cast<int32_t>(status), static_cast<int>(textLength(ctx->exceptionText)),
              reinterpret_cast<const char16_t*>(ctx->exceptionText));
  return status;
}

// Calls that hold the component lock finish before the component goes; later ones answer 8.
Status ServerHatcherClass::finalRelease(CallCtx* ctx, CompRef* ref) {
  Status status = HQ_OK;
  if (Component* component = shtcComponentOf(ref)) {
    shtcComponentClose(ref, component);
    status = ServerHatcherCompDtor(component, ctx);
  }
  hqRuxDropCompRefUse(ctx, ref);
  return status;
}

Status ServerHatcherClass::queryInterface(CompRef* ref, CallCtx*, const RuxUuid* iid,
                                          RuxInterface** out) {
  if (!iid || !out || !shtcClassHasInterface(*iid)) return HQ_E_RUX_NO_INTERFACE;
  *out = shtcInterfaceRefNew(ref, *iid);
  return *out ? HQ_OK : HQ_E_NOMEM;
}

Status ServerHatcherClass::advise(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid,
                                  RuxEventSink* sink, uint32_t* cookie) {
  return shtcEventAdvise(ref, ctx, eventIid, sink, cookie);
}

Status ServerHatcherClass::adviseAt(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid,
                                    uint32_t index, RuxEventSink* sink) {
  return shtcEventAdviseAt(ref, ctx, eventIid, index, sink);
}

Status ServerHatcherClass::unadvise(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid,
                                    uint32_t cookie) {
  return shtcEventUnadvise(ref, ctx, eventIid, cookie);
}

// Every step runs whatever the steps before it answered.
Status ServerHatcherCompDtor(Component* component, CallCtx* ctx) {
  ClassLoggers loggers(ctx);
  CompRef* ref = component->compRef;
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux ENTRY ServerHatcher {compRef:%p}->CompDtor()",
              static_cast<void*>(ref));
  Status result = HQ_OK;
  if (ref) ctx->objOps->registerComponent(ctx, 0, ref);
  if (component->state) result = shtcHatcherDestruct(component, ctx);
  component->state = nullptr;
  for (EventSource* source : {&component->hatcherEvents, &component->logEvents})
    keepFirst(&result, source->componentEnding(ctx));
  if (ref) hqRuxDropCompRefUse(ctx, ref);
  component->compRef = nullptr;
  if (component->lock) component->lock->release();
  component->lock = nullptr;
  MemPool* pool = component->pool;
  component->~Component();
  pool->hqPoolFree(component);
  ctx->objOps->countComponent(ctx, -1, nullptr);
  componentLive.store(false);
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux RETURN ServerHatcher %d={compRef:%p}->CompDtor()",
              static_cast<int32_t>(result), static_cast<void*>(ref));
  return result;
}

}  // namespace hq
