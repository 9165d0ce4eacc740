// VARIANT, the argument block of IDispatch::Invoke (DISPPARAMS) and its exception record
// (EXCEPINFO), at their COM layout.
#pragma once

#include "hq/com/com_safearray.h"
#include "hq/com/com_types.h"

namespace hq::com {

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    int16_t iVal;
    double dblVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    uint32_t ulVal;
    LONG* plVal;
    LONGLONG* pllVal;
    double* pdblVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT_BOOL* pboolVal;
    VARIANT* pvarVal;
    void* byref;
  };
  void* pRecInfo;  // the second word of a record variant; unused here
};
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;

// Arguments in reverse order (the last first); named arguments (only DISPID_PROPERTYPUT here)
// stand first with their ids in rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

void VariantInit(VARIANT* v);
// Frees what the variant owns (string, array, interface reference; nothing for VT_BYREF) and
// leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// A deep copy into `to`, which is cleared first (so it must hold a valid variant, if only an
// empty one); a VT_BYREF variant is copied as the reference.
HRESULT VariantCopy(VARIANT* to, const VARIANT* from);
// Coerces `from` (followed through VT_BYREF) into `to` of type `vt` (flags unused). Supported:
// between VT_I2, VT_I4, VT_I8, VT_UI4, VT_INT, VT_R8, VT_DATE, VT_BOOL and VT_BSTR (numbers
// read and written in the C locale; "true"/"false" and numbers for VT_BOOL), VT_EMPTY to a
// zero, VT_DISPATCH to VT_UNKNOWN, and an array to the same array type. DISP_E_TYPEMISMATCH
// otherwise, DISP_E_OVERFLOW when the value does not fit.
HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, WORD flags, VARTYPE vt);

// A VARIANT owned for one scope.
class ComVariant : public VARIANT {
 public:
  ComVariant() { VariantInit(this); }
  ~ComVariant() { VariantClear(this); }
  ComVariant(const ComVariant&) = delete;
  ComVariant& operator=(const ComVariant&) = delete;
};

}  // namespace hq::com
