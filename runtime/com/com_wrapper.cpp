#include "runtime/com/com_wrapper.h"

#include "hq/com/com_error_info.h"
#include "runtime/com/com_guard.h"

namespace hq {

namespace {

constexpr com::LCID kLanguageMask = 0x3ff;
constexpr com::LCID kLanguageNeutral = 0;
constexpr com::LCID kLanguageEnglish = 9;

// The wrappers answer kind 1 (a call of the component) when a Rux status reaches COM.
constexpr uint32_t kStatusKindCall = 1;

// The type information of the wrapper's own interface, through its GetTypeInfo entry, for
// GetIDsOfNames and Invoke: an interface other than IID_NULL is refused before anything loads.
com::HRESULT typeInfoFor(com::IDispatch* self, com::REFIID iid, com::LCID lcid,
                         com::ITypeInfo** info) {
  if (!(iid == com::IID_NULL)) return com::DISP_E_UNKNOWNINTERFACE;
  return self->GetTypeInfo(0, lcid, info);
}

}  // namespace

com::HRESULT ruxComQueryInterface(ComWrapperFields* self, com::REFIID iid, void** out) {
  if (!out) return com::E_POINTER;
  *out = nullptr;
  ComContextGuard guard;
  if (!guard.ok()) return com::E_FAIL;
  ComBinding* binding = self->inner->binding;
  uint32_t found = 0;
  Status status = binding->engine->comQueryInterface(guard.ctx(), binding, iid, out, &found);
  if (status != HQ_OK)
    return binding->engine->comStatusToHresult(guard.ctx(), 0, 0, kStatusKindCall, status, 0,
                                               nullptr);
  return found ? com::S_OK : com::E_NOINTERFACE;
}

com::ULONG ruxComAddRef(ComWrapperFields* self) {
  return self->inner->count.fetch_add(1, std::memory_order_relaxed) + 1;
}

com::ULONG ruxComRelease(ComWrapperFields* self) {
  ComInner* inner = self->inner;
  com::ULONG left = inner->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  // The wrapper goes even when the thread cannot enter the runtime: the engine then destroys it
  // without a context rather than leaving an object nobody can reach.
  RuxEngine* engine = inner->binding->engine;
  ComContextGuard guard;
  engine->comDestroyWrapper(guard.ok() ? guard.ctx() : nullptr, inner);
  return 0;
}

com::HRESULT ruxComGetTypeInfoCount(com::UINT* count) {
  if (!count) return com::E_POINTER;
  *count = 1;
  return com::S_OK;
}

com::HRESULT ruxComGetTypeInfo(ComWrapperFields* self, const ComLibraryRef& library,
                               com::REFIID iid, com::UINT index, com::LCID lcid,
                               com::ITypeInfo** out) {
  if (index != 0) return com::TYPE_E_ELEMENTNOTFOUND;
  if (!out) return com::E_POINTER;
  *out = nullptr;
  com::LCID language = lcid & kLanguageMask;
  if (language != kLanguageNeutral && language != kLanguageEnglish)
    return com::DISP_E_UNKNOWNLCID;

  com::ITypeInfo* info = self->typeInfo.load(std::memory_order_acquire);
  if (!info) {
    com::ITypeLib* typeLib = nullptr;
    com::HRESULT hr =
        com::LoadRegTypeLib(library.libid, library.major, library.minor, language, &typeLib);
    if (com::FAILED(hr)) return hr;
    com::ITypeInfo* loaded = nullptr;
    hr = typeLib->GetTypeInfoOfGuid(iid, &loaded);
    typeLib->Release();
    if (com::FAILED(hr)) return hr;
    // Two threads may load at once: one reference stays cached, the other is let go.
    if (self->typeInfo.compare_exchange_strong(info, loaded, std::memory_order_acq_rel)) {
      info = loaded;
    } else {
      loaded->Release();
    }
  }
  info->AddRef();
  *out = info;
  return com::S_OK;
}

com::HRESULT ruxComGetIDsOfNames(com::IDispatch* self, com::REFIID iid, com::LPOLESTR* names,
                                 com::UINT count, com::LCID lcid, com::DISPID* ids) {
  com::ITypeInfo* info = nullptr;
  com::HRESULT hr = typeInfoFor(self, iid, lcid, &info);
  if (com::FAILED(hr)) return hr;
  hr = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return hr;
}

com::HRESULT ruxComInvoke(com::IDispatch* self, com::DISPID member, com::REFIID iid,
                          com::LCID lcid, com::WORD flags, com::DISPPARAMS* params,
                          com::VARIANT* result, com::EXCEPINFO* exception,
                          com::UINT* argumentError) {
  com::ITypeInfo* info = nullptr;
  com::HRESULT hr = typeInfoFor(self, iid, lcid, &info);
  if (com::FAILED(hr)) return hr;
  com::SetErrorInfo(0, nullptr);
  hr = info->Invoke(self, member, flags, params, result, exception, argumentError);
  info->Release();
  return hr;
}

}  // namespace hq
