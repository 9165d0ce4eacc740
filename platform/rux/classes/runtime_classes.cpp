// Registering the runtime classes, making and calling their references.
#include <memory>
#include <vector>

#include "hq/rux_bound_reference.h"
#include "platform/rux/class_registry.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/rux_runtime.h"

namespace hq::rux {

// The static is built on the first call; a later call with another registry adds the same objects
// to it.
void registerRuntimeClasses(ClassRegistry& registry) {
  // One class object per class for the process; the runtime never unloads.
  static const std::vector<std::unique_ptr<RuntimeClassObject>>* objects = [] {
    // Never deleted, so the raw pointers given to the registry stay valid until the process ends.
    auto* made = new std::vector<std::unique_ptr<RuntimeClassObject>>;
    for (const RuntimeClassEntry& entry : runtimeClassList())
      made->push_back(std::make_unique<RuntimeClassObject>(entry));
    return made;
  }();
  for (const auto& object : *objects) registry.add(object->description().clsid, object.get());
}

Status newRuntimeReference(CallCtx* ctx, const RuxUuid& clsid, void* initRecord,
                           const RuxUuid& iid, RuxInterface** out) {
  if (!ctx || !out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  CompRef* ref = nullptr;
  if (Status status = ctx->objOps->createByClsid(ctx, &clsid, &ref); status != HQ_OK)
    return status;
  // From here the creator's use is held, so each path below has to give it back exactly once.
  Status status = ref->classObject->init(ref, ctx, initRecord);
  // For a described interface the creator's use is joined by the new reference's, and the drop
  // below leaves just the latter. After a failure finalRelease drops the creator's use, and the
  // component ends with close().
  if (status == HQ_OK) status = ctx->ctxOps->queryInterfaceOut(ref, ctx, &iid, out);
  if (status == HQ_OK) dropRuntimeUse(ctx, ref);  // the reference holds the component now
  else ref->classObject->finalRelease(ctx, ref);
  return status;
}

// Takes no use: *ref is good only while the caller holds `itf`. A null `itf` fails both casts and
// answers false, leaving the outputs untouched.
bool runtimeInterfaceTarget(RuxInterface* itf, CompRef** ref, size_t* row) {
  // A class module's own reference, made by the class-binding engine.
  if (auto* bound = dynamic_cast<RuxBoundReference*>(itf)) {
    *ref = bound->boundRef();
    *row = bound->boundRow();
    return true;
  }
  auto* runtimeItf = dynamic_cast<RuntimeInterface*>(itf);
  if (!runtimeItf) return false;
  *ref = runtimeItf->ref();
  *row = runtimeItf->row();
  return true;
}

Status callRuntimeInterface(RuxInterface* itf, CallCtx* ctx, uint16_t index, ArgCell* cells,
                            uint16_t count) {
  CompRef* ref = nullptr;
  size_t row = 0;
  if (!ctx || !runtimeInterfaceTarget(itf, &ref, &row)) return HQ_E_RUX_NO_METHOD;
  // Turns the index within the interface into the class-wide slot that invoke expects; a negative
  // answer means there is no such method.
  int slot = ruxSlotAt(ref->classObject->description(), row, index);
  if (slot < 0) return HQ_E_RUX_NO_METHOD;
  CallRecord record;
  record.compRef = ref;
  record.interfaceIndex = static_cast<int16_t>(row);
  // The narrowing loses nothing, as asDescribed casts back to uint16_t: 40000 is stored as -25536
  // and read as 40000 again.
  record.methodIndex = static_cast<int16_t>(index);
  record.argCount = count;
  record.cells = cells;
  // The number and kinds of the cells are checked inside invoke, which reports through
  // record.result.
  ref->classObject->invoke(static_cast<size_t>(slot), &record, ctx);
  return record.result;
}

}  // namespace hq::rux
