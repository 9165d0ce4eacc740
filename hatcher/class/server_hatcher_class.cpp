// The life of a ServerHatcher component: made by ClassNew, ended by the component destructor.
#include "hatcher/class/server_hatcher_class.h"

#include <new>

#include "hatcher/class/class_interfaces.h"
#include "hatcher/class/component.h"
#include "hatcher/core/hatcher_start.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

Component* newComponent(MemPool* pool, RuxClassObject* classObject, CompRef* ref) {
  void* block = pool->hqPoolAlloc(sizeof(Component), HQ_POOL_ZERO);
  if (!block) return nullptr;
  auto* component = new (block) Component{};
  component->classObject = classObject;
  component->pool = pool;
  component->compRef = ref;
  ref->useCount.fetch_add(1);
  ref->component = component;
  return component;
}

// Ends a component that never started serving (its creator's use of the reference included).
void abandon(CompRef* ref, CallCtx* ctx) {
  if (auto* component = static_cast<Component*>(ref->component)) {
    ref->component = nullptr;
    ServerHatcherCompDtor(component, ctx);
  }
  hqRuxDropCompRefUse(ctx, ref);
}

}  // namespace

Status ServerHatcherClass::init(CompRef*, CallCtx*, void*) { return HQ_OK; }

Status ServerHatcherClass::classNew(CallCtx* ctx, CompRef** out) {
  CompRef* ref = nullptr;
  Status status = ctx->objOps->newCompRef(this, ctx, &ref);
  if (status != HQ_OK) return status;
  Component* component = newComponent(pool_, this, ref);
  if (!component) {
    hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    ctx->resultCode = HQ_E_NOMEM;
    status = ctx->callStatus->failCallStatus(ctx, HQ_E_NOMEM);
    hqRuxDropCompRefUse(ctx, ref);
    return status;
  }
  LockAttrs attrs;
  component->lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
  status = component->lock ? shtcHatcherConstruct(component, ctx) : HQ_RC_NO_LOGGER;
  if (status != HQ_OK) {
    component->state = nullptr;
    abandon(ref, ctx);
    return status;
  }
  *out = ref;
  return HQ_OK;
}

Status ServerHatcherClass::finalRelease(CallCtx* ctx, CompRef* ref) {
  Status status = HQ_OK;
  if (auto* component = static_cast<Component*>(ref->component)) {
    ref->component = nullptr;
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

Status ServerHatcherCompDtor(Component* component, CallCtx* ctx) {
  Status status = HQ_OK;
  if (component->state) status = shtcHatcherDestruct(component, ctx);
  component->state = nullptr;
  if (component->compRef) hqRuxDropCompRefUse(ctx, component->compRef);
  component->compRef = nullptr;
  if (component->lock) component->lock->release();
  component->pool->hqPoolFree(component);
  return status;
}

}  // namespace hq
