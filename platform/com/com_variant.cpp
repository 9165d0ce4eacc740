// VARIANT life (init, clear, copy). Coercion lives in com_variant_coerce.cpp.
#include "hq/com/com_variant.h"

#include "hq/com/com_strings.h"

namespace hq::com {
namespace {

// A type whose value is the variant's own bits: nothing to free, a copy is the bits.
bool isPlainValue(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R8:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UI4:
    case VT_I8:
    case VT_INT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
  v->pRecInfo = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt & VT_BYREF) {
    VariantInit(v);
    return S_OK;
  }
  if (v->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayDestroy(v->parray);
    if (FAILED(hr)) return hr;
    VariantInit(v);
    return S_OK;
  }
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    default:
      if (!isPlainValue(v->vt)) return DISP_E_BADVARTYPE;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* to, const VARIANT* from) {
  if (!to || !from) return E_INVALIDARG;
  if (to == from) return S_OK;
  VARIANT copy;
  VariantInit(&copy);
  copy.vt = from->vt;
  copy.llVal = from->llVal;
  if (from->vt & VT_BYREF) {
    // A reference is copied as the reference: the caller owns what it points at.
  } else if (from->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayCopy(from->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else {
    switch (from->vt) {
      case VT_BSTR:
        if (from->bstrVal) {
          copy.bstrVal = SysAllocStringLen(from->bstrVal, SysStringLen(from->bstrVal));
          if (!copy.bstrVal) return E_OUTOFMEMORY;
        }
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (from->punkVal) from->punkVal->AddRef();
        break;
      default:
        if (!isPlainValue(from->vt)) return DISP_E_BADVARTYPE;
    }
  }
  const HRESULT hr = VariantClear(to);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *to = copy;
  return S_OK;
}

}  // namespace hq::com
