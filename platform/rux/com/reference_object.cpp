/*
 * Gives a runtime reference a COM count of its own, so that AddRef and Release leave the runtime
 * alone until the count reaches zero.
 */
#include "platform/rux/com/reference_object.h"

#include <new>

#include "runtime/rux/session_bind.h"

namespace hq::rux {

ComReferenceObject* ComReferenceObject::make(RuxInterface* itf, RuxSessionFactory& contexts) {
  return new (std::nothrow) ComReferenceObject(itf, contexts);
}

Status ComReferenceObject::referenceOf(com::IUnknown* unknown, RuxInterface** out) {
  *out = nullptr;
  if (!unknown) return HQ_OK;
  void* object = nullptr;
  // Only a success makes the cast below valid, because QueryInterface stores `this` for that
  // identifier.
  if (com::FAILED(unknown->QueryInterface(IID_RuxReferenceObject, &object))) return HQ_E_COM_VALUE;
  auto* reference = static_cast<ComReferenceObject*>(object);
  *out = reference->itf_;
  reference->Release();  // the caller's reference keeps the object
  return HQ_OK;
}

com::HRESULT ComReferenceObject::QueryInterface(com::REFIID iid, void** out) {
  if (!out) return com::E_POINTER;
  if (!(iid == com::IID_IUnknown) && !(iid == IID_RuxReferenceObject)) {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  AddRef();
  *out = this;
  return com::S_OK;
}

com::ULONG ComReferenceObject::AddRef() { return ++count_; }

com::ULONG ComReferenceObject::Release() {
  // The new count is kept in a local, since another thread may delete the object as soon as this
  // use is gone.
  com::ULONG left = --count_;
  if (left != 0) return left;
  RuxFactoryCell cell{&contexts_, nullptr};
  BoundCallCtx ctx(&cell);
  // Without a context the use cannot go back; keeping the reference beats calling without one.
  if (ctx.status() == HQ_OK) itf_->release(ctx.get(), nullptr);
  delete this;
  return 0;
}

}  // namespace hq::rux
