// The COM wrapper family shared by every class module: the entries of IUnknown and IDispatch
// that all of a class's function tables share, the wrapper object that holds its inner record,
// and the way the engine gets a new wrapper of a module's class.
#pragma once

#include <atomic>
#include <new>

#include "hq/com/com_type_library.h"
#include "hq/rux_com.h"

namespace hq {

// A class's registered type library.
struct ComLibraryRef {
  com::GUID libid{};
  com::WORD major = 0;
  com::WORD minor = 0;
};

// --- The shared entries (the guard around the engine where the runtime is entered) ----------

// Out pointer null first; the engine's comQueryInterface inside the guard; a Rux status becomes
// comStatusToHresult (kind 1, no text); not found: E_NOINTERFACE.
com::HRESULT ruxComQueryInterface(ComWrapperFields* self, com::REFIID iid, void** out);
// One atomic add; never enters the runtime.
com::ULONG ruxComAddRef(ComWrapperFields* self);
// One atomic subtract; at 0 the engine's comDestroyWrapper inside the guard. A guard that fails
// still destroys the wrapper (without a context), so nothing leaks; the answer is the new count.
com::ULONG ruxComRelease(ComWrapperFields* self);
com::HRESULT ruxComGetTypeInfoCount(com::UINT* count);
// Index 0 only (TYPE_E_ELEMENTNOTFOUND, out untouched), out not null (E_POINTER), primary
// language 0 or 9 (DISP_E_UNKNOWNLCID); the library's type information of `iid`, loaded once
// and cached in the wrapper with compare-and-swap; nothing cached after a failure.
com::HRESULT ruxComGetTypeInfo(ComWrapperFields* self, const ComLibraryRef& library,
                               com::REFIID iid, com::UINT index, com::LCID lcid,
                               com::ITypeInfo** out);
// A non-null IID: DISP_E_UNKNOWNINTERFACE before anything loads. Otherwise through the
// wrapper's own GetTypeInfo.
com::HRESULT ruxComGetIDsOfNames(com::IDispatch* self, com::REFIID iid, com::LPOLESTR* names,
                                 com::UINT count, com::LCID lcid, com::DISPID* ids);
// As GetIDsOfNames; clears the thread's error information, then ITypeInfo::Invoke with `self`.
com::HRESULT ruxComInvoke(com::IDispatch* self, com::DISPID member, com::REFIID iid,
                          com::LCID lcid, com::WORD flags, com::DISPPARAMS* params,
                          com::VARIANT* result, com::EXCEPINFO* exception,
                          com::UINT* argumentError);

// --- Wrappers ---------------------------------------------------------------------------------

// A wrapper: the COM interface (vtable first), then the fields. IUnknown's entries are the
// shared ones.
template <class Itf>
class ComObject : public Itf {
 public:
  explicit ComObject(ComInner* inner) { fields.inner = inner; }
  com::HRESULT QueryInterface(com::REFIID iid, void** out) override {
    return ruxComQueryInterface(&fields, iid, out);
  }
  com::ULONG AddRef() override { return ruxComAddRef(&fields); }
  com::ULONG Release() override { return ruxComRelease(&fields); }

  ComWrapperFields fields;

 protected:
  // The wrapper's cached type information goes with it.
  ~ComObject() {
    if (com::ITypeInfo* info = fields.typeInfo.load(std::memory_order_acquire)) info->Release();
  }
};

// A dual interface's wrapper: IDispatch through the library's type information of `Iid`.
template <class Itf, const ComLibraryRef& Library, const com::IID& Iid>
class ComDualObject : public ComObject<Itf> {
 public:
  using ComObject<Itf>::ComObject;
  com::HRESULT GetTypeInfoCount(com::UINT* count) override { return ruxComGetTypeInfoCount(count); }
  com::HRESULT GetTypeInfo(com::UINT index, com::LCID lcid, com::ITypeInfo** out) override {
    return ruxComGetTypeInfo(&this->fields, Library, Iid, index, lcid, out);
  }
  com::HRESULT GetIDsOfNames(com::REFIID iid, com::LPOLESTR* names, com::UINT count,
                             com::LCID lcid, com::DISPID* ids) override {
    return ruxComGetIDsOfNames(this, iid, names, count, lcid, ids);
  }
  com::HRESULT Invoke(com::DISPID member, com::REFIID iid, com::LCID lcid, com::WORD flags,
                      com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* exception,
                      com::UINT* argumentError) override {
    return ruxComInvoke(this, member, iid, lcid, flags, params, result, exception, argumentError);
  }

 protected:
  ~ComDualObject() = default;
};

// The wrapper's fields from an interface pointer of a wrapper made by comWrapperNew.
template <class W>
ComWrapperFields* comFieldsOf(com::IUnknown* wrapper) {
  return &static_cast<W*>(wrapper)->fields;
}

// The ComWrapperNew of wrapper class W (final, constructible from ComInner*).
template <class W>
com::IUnknown* comWrapperNew(ComInner* inner) {
  W* made = new (std::nothrow) W(inner);
  if (!made) return nullptr;
  inner->wrapper = made;
  inner->destroyWrapper = [](com::IUnknown* w) { delete static_cast<W*>(w); };
  return made;
}

}  // namespace hq
