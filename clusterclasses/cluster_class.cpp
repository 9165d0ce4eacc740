// The life of a ClusterServer or ClusterSession component: made by ClassNew, bound by Init, ended
// by the component destructor once no call holds it.
#include "clusterclasses/cluster_class.h"

#include <new>
#include <thread>
#include <string_view>

#include "clusterclasses/forwarding.h"
#include "hq/cluster_admin.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

// The class's App and ARM loggers in the context for the length of a life operation.
class LifeLoggers {
 public:
  LifeLoggers(CallCtx* ctx, Logger* app, Logger* arm)
      : ctx_(ctx), savedApp_(ctx->appLogger), savedArm_(ctx->armLogger) {
    ctx->appLogger = app;
    ctx->armLogger = arm;
  }
  ~LifeLoggers() {
    ctx_->appLogger = savedApp_;
    ctx_->armLogger = savedArm_;
  }
  LifeLoggers(const LifeLoggers&) = delete;
  LifeLoggers& operator=(const LifeLoggers&) = delete;

  bool complete() const { return ctx_->appLogger && ctx_->armLogger; }

 private:
  CallCtx* ctx_;
  Logger* savedApp_;
  Logger* savedArm_;
};

uint32_t textLength(uint64_t word) {
  const auto* text = reinterpret_cast<const char16_t*>(word);
  uint32_t length = 0;
  while (text && text[length]) ++length;
  return length;
}

// The class name as a log argument ("%.*s").
struct Name {
  std::u16string text;
  explicit Name(std::string_view name) : text(name.begin(), name.end()) {}
  int length() const { return static_cast<int>(text.size()); }
  const char16_t* data() const { return text.c_str(); }
};

}  // namespace

Status ClusterClass::fetchLoggers(LoggerService* service) {
  return ruxClassLoggersFetch(service, *shape_.desc, &classApp_, &classArm_, app_, arm_);
}

void* ClusterClass::enter(CompRef* ref) const { return ruxComponentEnter<ClusterComponent>(ref); }

// The call that asked for the end takes it while it still holds the lock, so exactly one call
// runs it and none touches the component after letting go.
void ClusterClass::leave(void* held, CallCtx* ctx) const {
  auto* component = static_cast<ClusterComponent*>(held);
  CompRef* ref = component->compRef;
  bool mine = component->endAsked.load() && !component->endTaken.exchange(true);
  ruxComponentLeave(component);
  if (!mine) return;
  // A use keeps the reference whole until the end is done.
  ref->useCount.fetch_add(1);
  const_cast<ClusterClass*>(this)->end(ctx, ref);
  hqRuxDropCompRefUse(ctx, ref);
}

Status ClusterClass::run(void* component, CallCtx* ctx, uint32_t slot, ArgCell* args) const {
  return shape_.impl[slot](static_cast<ClusterComponent*>(component), ctx, args);
}

Status ClusterClass::dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot,
                              const RuxMethodDescriptor*, ArgCell* args) {
  return ruxClassSkeleton(*this, slot, ref, ctx, args);
}

Status ClusterClass::init(CompRef* ref, CallCtx* ctx, void* initRecord) {
  ArgCell cells[2] = {};
  cells[0].kind = RUX_ARG_LOCAL;
  cells[0].direction = RUX_DIR_IN;
  cells[0].value.out = initRecord;
  return dispatch(ref, ctx, 0, nullptr, cells);
}

void ClusterClass::invoke(size_t slot, CallRecord* record, CallCtx* ctx) {
  RuxStub stub = slot + 2 < shape_.stubs.size() ? shape_.stubs[slot + 2] : nullptr;
  if (!stub) {
    record->result = HQ_E_RUX_NO_METHOD;
    return;
  }
  stub(record, ctx);
}

Status ClusterClass::queryInterface(CompRef* ref, CallCtx*, const RuxUuid* iid,
                                    RuxInterface** out) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  int row = iid ? ruxRowOf(*shape_.desc, *iid) : -1;
  if (row < 0) return HQ_E_RUX_NO_INTERFACE;
  *out = shape_.inProcessNew(static_cast<size_t>(row), ref, this);
  return *out ? HQ_OK : HQ_E_NOMEM;
}

// The steps of ClassNew after the reference exists; a nonzero status leaves the clean-up to the
// caller.
Status ClusterClass::build(CompRef* ref, CallCtx* ctx) {
  void* block = pool_->hqPoolAlloc(sizeof(ClusterComponent), HQ_POOL_ZERO);
  if (!block) return clusterFail(ctx, HQ_E_NOMEM);
  auto* component = new (block) ClusterComponent{};
  component->classObject = this;
  component->pool = pool_;
  component->compRef = ref;
  ref->useCount.fetch_add(1);
  ruxComponentSet(ref, component);
  ctx->objOps->countComponent(ctx, 1, component);
  LockAttrs attrs;
  component->lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
  if (!component->lock) return HQ_RC_NO_LOGGER;
  return clusterForwardNew(component, ctx);
}

// Components are handed out as interface references of the calls that make them (UseClusterServer,
// UseClusterSession), never as the one component served for the class: they are not entered in
// the runtime's served components.
Status ClusterClass::classNew(CallCtx* ctx, CompRef** out) {
  LifeLoggers loggers(ctx, classApp_, classArm_);
  if (!loggers.complete()) return HQ_RC_NO_LOGGER;
  Name name(shape_.desc->name);
  uint64_t arm = ruxArmStart(ctx->armLogger);
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux LOGIC ENTRY {class:%p}->%.*sClassNew()",
              static_cast<void*>(this), name.length(), name.data());
  CompRef* ref = nullptr;
  Status status = ctx->objOps->newCompRef(this, ctx, &ref);
  if (status == HQ_OK && (status = build(ref, ctx)) == HQ_OK) {
    HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux NEW %.*s (compRef:%p, comp:%p)", name.length(),
                name.data(), static_cast<void*>(ref), ref->component);
    *out = ref;
  }
  ruxArmStop(ctx->armLogger, arm);
  if (status == HQ_OK) return HQ_OK;
  if (ref) {
    if (auto* component = ruxComponentOf<ClusterComponent>(ref)) {
      ruxComponentClose(ref, component);
      compDtor(component, ctx);
    }
    hqRuxDropCompRefUse(ctx, ref);
  }
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux NEW %.*s failed (rc:%d), text=%.*s", name.length(),
              name.data(), static_cast<int32_t>(status),
              static_cast<int>(textLength(ctx->exceptionText)),
              reinterpret_cast<const char16_t*>(ctx->exceptionText));
  return status;
}

// Whoever clears the reference's component ends it. A second end finds none and does nothing,
// but not before an end still running has finished: its caller (the cluster's teardown) lets go
// of the map that end may still be leaving.
Status ClusterClass::end(CallCtx* ctx, CompRef* ref) {
  ending_.fetch_add(1);
  auto* component = ruxComponentOf<ClusterComponent>(ref);
  if (!component || !ruxComponentWord(ref).compare_exchange_strong(
                        reinterpret_cast<void*&>(component), nullptr)) {
    ending_.fetch_sub(1);
    while (ending_.load() != 0) std::this_thread::yield();
    return HQ_OK;
  }
  ruxComponentClose(ref, component);
  Status status = compDtor(component, ctx);
  ending_.fetch_sub(1);
  return status;
}

Status ClusterClass::terminate(CallCtx* ctx, CompRef* ref) {
  if (!ref) return HQ_E_INVALID_ARG;
  return end(ctx, ref);
}

Status ClusterClass::finalRelease(CallCtx* ctx, CompRef* ref) {
  Status status = end(ctx, ref);
  hqRuxDropCompRefUse(ctx, ref);
  return status;
}

// Every step runs whatever the steps before it answered; the first failure is the result.
Status ClusterClass::compDtor(ClusterComponent* component, CallCtx* ctx) {
  LifeLoggers loggers(ctx, classApp_, classArm_);
  Name name(shape_.desc->name);
  CompRef* ref = component->compRef;
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux ENTRY %.*s {compRef:%p}->CompDtor()", name.length(),
              name.data(), static_cast<void*>(ref));
  Status result = HQ_OK;
  if (component->forwarding) result = clusterForwardFree(component, ctx);
  component->forwarding = nullptr;
  if (ref) hqRuxDropCompRefUse(ctx, ref);
  component->compRef = nullptr;
  if (component->lock) component->lock->release();
  component->lock = nullptr;
  MemPool* pool = component->pool;
  component->~ClusterComponent();
  pool->hqPoolFree(component);
  ctx->objOps->countComponent(ctx, -1, nullptr);
  HQ_LOG_TEXT(ctx->appLogger, LOG_DEBUG, "Rux RETURN %.*s %d={compRef:%p}->CompDtor()",
              name.length(), name.data(), static_cast<int32_t>(result), static_cast<void*>(ref));
  return result;
}

void clusterEndAfterCall(ClusterComponent* component) { component->endAsked.store(true); }

}  // namespace hq
