// One-dimensional COM safe arrays of the element types the system passes: VT_BSTR, VT_VARIANT,
// VT_I4, VT_I8, VT_R8, VT_DATE, VT_BOOL, VT_UNKNOWN. An array owns its elements: destroying it
// frees its strings, clears its variants and releases its interfaces.
#pragma once

#include "hq/com/com_types.h"

namespace hq::com {

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;      // 1
  uint16_t fFeatures;  // FADF_* of the element type
  ULONG cbElements;    // bytes per element
  ULONG cLocks;        // AccessData nesting; a locked array is not destroyed
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

inline constexpr uint16_t FADF_BSTR = 0x0100;
inline constexpr uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr uint16_t FADF_VARIANT = 0x0800;
inline constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;

// A vector of `count` zeroed elements of `vt`, lower bound `lowerBound`; null for another type.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
// DISP_E_ARRAYISLOCKED while data is accessed; S_OK for null.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Element `*index` (a copy: a BSTR is duplicated, an interface AddRef'd, a VARIANT copied).
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* out);
// Stores a copy, freeing what stood there. DISP_E_BADINDEX outside the bounds. A string or an
// interface element is passed as itself (the BSTR, the IUnknown*, either may be null), every
// other element by its address.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
UINT SafeArrayGetDim(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// A deep copy.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out);

}  // namespace hq::com
