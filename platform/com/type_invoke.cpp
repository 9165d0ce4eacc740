// Late binding of one member through its thunk.
#include "platform/com/type_invoke.h"

#include <cstring>

#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"

namespace hq::com {
namespace {

bool isInput(const ComParamDesc& p) { return !(p.flags & PARAMFLAG_FOUT); }
bool isRetval(const ComParamDesc& p) { return p.flags & PARAMFLAG_FRETVAL; }

// Script callers read a property get and call an argument-free method alike, so a property get
// also answers DISPATCH_METHOD, and a method without inputs answers DISPATCH_PROPERTYGET.
bool answers(const ComMemberDesc& member, WORD flags) {
  if (flags & DISPATCH_METHOD) return true;
  if (!(flags & DISPATCH_PROPERTYGET)) return false;
  if (member.kind == ComMemberKind::kPropertyGet) return true;
  for (const ComParamDesc& p : member.params)
    if (isInput(p)) return false;
  return true;
}

// Where a parameter's value comes from and, for an output kept here, where it goes.
struct Slot {
  const VARIANT* source = nullptr;  // the caller's argument; null for the retval
  UINT position = 0;                // its index in rgvarg
  bool kept = false;                // an output stored in the frame until the member succeeds
  VARIANT* variantOut = nullptr;    // the VARIANT reference a kept [out] output goes to
};

// The values one call owns: coerced inputs, and outputs held until they are handed over.
// Whatever is still here when the frame ends is freed.
class InvokeFrame {
 public:
  explicit InvokeFrame(UINT count) : count_(count) {}
  ~InvokeFrame() {
    for (UINT i = 0; i < count_; ++i) VariantClear(&owned[i]);
  }
  InvokeFrame(const InvokeFrame&) = delete;
  InvokeFrame& operator=(const InvokeFrame&) = delete;

  VARIANT owned[kComMaxParams] = {};  // all VT_EMPTY

 private:
  UINT count_;
};

void copyValue(ComArgValue& to, const VARIANT& from) {
  static_assert(sizeof to.llVal == sizeof from.llVal);
  std::memcpy(&to.llVal, &from.llVal, sizeof to.llVal);
}

HRESULT bindInput(VARTYPE vt, const VARIANT& source, VARIANT& owned, ComArgValue& value) {
  const VARIANT* v = &source;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;
    if (!v) return DISP_E_TYPEMISMATCH;
  }
  // A missing optional argument; no parameter here is optional.
  if (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) return DISP_E_PARAMNOTOPTIONAL;
  if (v->vt == vt) {
    copyValue(value, *v);
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&owned, v, 0, vt);
  if (FAILED(hr)) return hr;
  copyValue(value, owned);
  return S_OK;
}

HRESULT bindOutput(VARTYPE vt, Slot& slot, VARIANT& owned, ComArgValue& value) {
  const VARIANT& source = *slot.source;
  if (source.vt == (VT_BYREF | vt) && source.byref) {
    value.out = source.byref;
    return S_OK;
  }
  if (source.vt == (VT_BYREF | VT_VARIANT) && source.pvarVal) {
    slot.kept = true;
    slot.variantOut = source.pvarVal;
    value.out = &owned.llVal;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

bool namesArgument(HRESULT hr) {
  return hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE ||
         hr == DISP_E_PARAMNOTOPTIONAL;
}

HRESULT memberFailed(HRESULT hr, EXCEPINFO* exception) {
  if (!exception) return hr;
  *exception = EXCEPINFO{};
  exception->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->Release();
  }
  return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT comInvokeMember(IDispatch* self, const ComMemberDesc& member, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argumentError) {
  if (!answers(member, flags)) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  if (result) VariantInit(result);

  const UINT count = static_cast<UINT>(member.params.size());
  const UINT passed = count && isRetval(member.params[count - 1]) ? count - 1 : count;
  if (params->cArgs != passed) return DISP_E_BADPARAMCOUNT;
  auto nameArgument = [&](UINT position) {
    if (argumentError) *argumentError = position;
  };

  Slot slots[kComMaxParams];
  const UINT positional = params->cArgs - params->cNamedArgs;
  for (UINT k = 0; k < positional; ++k) {
    UINT position = params->cArgs - 1 - k;
    slots[k].source = &params->rgvarg[position];
    slots[k].position = position;
  }
  for (UINT j = 0; j < params->cNamedArgs; ++j) {
    DISPID id = params->rgdispidNamedArgs[j];
    if (id < static_cast<DISPID>(positional) || id >= static_cast<DISPID>(passed) ||
        slots[id].source) {
      nameArgument(j);
      return DISP_E_PARAMNOTFOUND;
    }
    slots[id].source = &params->rgvarg[j];
    slots[id].position = j;
  }

  InvokeFrame frame(count);
  ComArgValue values[kComMaxParams];
  for (UINT i = 0; i < count; ++i) {
    const ComParamDesc& p = member.params[i];
    values[i].vt = p.vt;
    HRESULT hr = S_OK;
    if (isRetval(p)) {
      slots[i].kept = true;
      values[i].out = &frame.owned[i].llVal;
    } else if (isInput(p)) {
      hr = bindInput(p.vt, *slots[i].source, frame.owned[i], values[i]);
    } else {
      hr = bindOutput(p.vt, slots[i], frame.owned[i], values[i]);
    }
    if (FAILED(hr)) {
      if (namesArgument(hr)) nameArgument(slots[i].position);
      return hr;
    }
  }

  HRESULT hr = member.thunk(self, ComInvokeArgs(values, count));
  // What the member stored in the frame is typed now, so the frame frees it unless handed over.
  for (UINT i = 0; i < count; ++i)
    if (slots[i].kept) frame.owned[i].vt = member.params[i].vt;
  if (FAILED(hr)) return memberFailed(hr, exception);

  for (UINT i = 0; i < count; ++i) {
    if (!slots[i].kept) continue;
    VARIANT* to = slots[i].variantOut;
    if (to)
      VariantClear(to);
    else if (result)
      to = result;
    else
      continue;
    *to = frame.owned[i];
    frame.owned[i].vt = VT_EMPTY;
  }
  return hr;
}

}  // namespace hq::com
