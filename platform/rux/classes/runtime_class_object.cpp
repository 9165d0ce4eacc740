/*
 * Makes a component together with its counted reference, checks and routes calls to it, and ends
 * it after the last use. classNew links the two before init runs, and queryInterface wraps the
 * reference in a RuntimeInterface that holds one use of it. The creator's use and those of the
 * interfaces all go back through dropRuntimeUse, which passes the last one to destroyCompRef.
 * referenceEnded then closes and deletes the component.
 */
#include "platform/rux/classes/runtime_class_object.h"

#include <new>

#include "platform/rux/rux_runtime.h"

namespace hq::rux {

namespace {

RuntimeComponent* componentOf(CompRef* ref) {
  return ref ? static_cast<RuntimeComponent*>(ref->component) : nullptr;
}

// The cells a record carries are the ones `method` describes, and the record names `slot`.
bool asDescribed(const RuxClassDesc& cls, size_t slot, const CallRecord& record) {
  auto row = static_cast<size_t>(record.interfaceIndex);
  if (record.interfaceIndex < 0 || row >= cls.interfaces.size()) return false;
  // A slot counts methods across the class, while the record names an interface row and an index
  // within it; both must lead to the same method.
  if (ruxSlotAt(cls, row, static_cast<uint16_t>(record.methodIndex)) != static_cast<int>(slot))
    return false;
  const RuxMethodDesc& method = cls.methods[slot];
  if (record.argCount != method.paramCount() || (record.argCount && !record.cells)) return false;
  // callSlot picks each cell's value by its described kind without looking at the cell's own, so a
  // mismatch has to stop here.
  for (size_t i = 0; i < record.argCount; ++i)
    if (record.cells[i].kind != method.params[i].kind) return false;
  return true;
}

}  // namespace

void dropRuntimeUse(CallCtx* ctx, CompRef* ref) {
  // fetch_sub answers the count before the drop: from 2, the first drop sees 2 and leaves, the
  // second sees 1 and ends the reference. acq_rel lets that last thread see what the others wrote.
  if (ref->useCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    runtime().objectOps.destroyCompRef(ctx, ref);
}

Status RuntimeClassObject::classNew(CallCtx* ctx, CompRef** out) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  RuntimeComponent* component = entry_.make();
  if (!component) return HQ_E_NOMEM;
  CompRef* ref = nullptr;
  if (Status status = runtime().objectOps.newCompRef(this, ctx, &ref); status != HQ_OK) {
    // No reference exists yet and init never ran, so the component is deleted directly, without
    // close().
    delete component;
    return status;
  }
  // Linked both ways before init, which may already use ref().
  component->ref_ = ref;
  ref->component = component;
  runtime().objectOps.countComponent(ctx, 1, component);
  *out = ref;
  return HQ_OK;
}

Status RuntimeClassObject::init(CompRef* ref, CallCtx* ctx, void* initRecord) {
  RuntimeComponent* component = componentOf(ref);
  if (!component || ref->classObject != this) return HQ_E_INVALID_ARG;
  return component->init(ctx, initRecord);
}

Status RuntimeClassObject::finalRelease(CallCtx* ctx, CompRef* ref) {
  if (!ref || ref->classObject != this) return HQ_E_INVALID_ARG;
  dropRuntimeUse(ctx, ref);
  return HQ_OK;
}

Status RuntimeClassObject::queryInterface(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                                          RuxInterface** out) {
  if (!ref || !iid || !out) return HQ_E_INVALID_ARG;
  int row = ruxRowOf(description(), *iid);
  if (row < 0) {
    RuntimeComponent* component = componentOf(ref);
    *out = nullptr;
    return component ? component->queryOther(ctx, *iid, out) : HQ_E_RUX_NO_INTERFACE;
  }
  *out = new (std::nothrow) RuntimeInterface(ref, static_cast<size_t>(row));
  return *out ? HQ_OK : HQ_E_NOMEM;
}

void RuntimeClassObject::invoke(size_t slot, CallRecord* record, CallCtx* ctx) {
  const RuxClassDesc& cls = description();
  RuntimeComponent* component = componentOf(record->compRef);
  // The slot bound is tested first because asDescribed indexes cls.methods with it.
  if (slot >= cls.methods.size() || !component || !asDescribed(cls, slot, *record)) {
    record->result = HQ_E_INVALID_ARG;
    return;
  }
  record->result = component->call(ctx, slot, record->cells);
}

// The component's end runs once, on the thread that dropped the last use.
void RuntimeClassObject::referenceEnded(CallCtx* ctx, CompRef* ref) {
  if (!dynamic_cast<RuntimeClassObject*>(ref->classObject)) return;
  RuntimeComponent* component = componentOf(ref);
  if (!component) return;
  // Cleared before close(), so a repeated end finds no component and returns.
  ref->component = nullptr;
  component->close(ctx);
  delete component;
  runtime().objectOps.countComponent(ctx, -1, nullptr);
}

RuntimeInterface::RuntimeInterface(CompRef* ref, size_t row) : ref_(ref), row_(row) {
  ref_->useCount.fetch_add(1, std::memory_order_relaxed);
}

Status RuntimeInterface::addRef(CallCtx*, uint32_t* count) {
  uint64_t now = uses_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (count) *count = static_cast<uint32_t>(now);
  return HQ_OK;
}

Status RuntimeInterface::release(CallCtx* ctx, uint32_t* count) {
  uint64_t now = uses_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count) *count = static_cast<uint32_t>(now);
  if (now) return HQ_OK;
  // ref_ is gone after the delete, so it is copied first; the component's use is dropped last
  // because that may end the component.
  CompRef* ref = ref_;
  delete this;
  dropRuntimeUse(ctx, ref);
  return HQ_OK;
}

}  // namespace hq::rux
