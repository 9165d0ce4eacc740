// One-dimensional safe arrays. The descriptor and the elements are one malloc'd block; the
// element type stands in the 32-bit word just before the descriptor, where COM callers that
// look for FADF_HAVEVARTYPE expect it.
#include "hq/com/com_safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"

namespace hq::com {
namespace {

// Creates, reads, writes, copies and frees vectors of a fixed set of element types.
// SafeArrayCreateVector stores the type ahead of the descriptor, and the element calls find it by
// stepping back from the SAFEARRAY pointer, so an array must come from here to be passed in. The
// array owns its elements: copyElement duplicates strings and adds references to interfaces, and
// clearElement gives them up on overwrite or destroy. SafeArrayAccessData counts locks, and
// SafeArrayDestroy refuses an array while the count is above zero.
struct SafeArrayBlock {
  // Padding that lets `vt` end exactly where an 8-byte aligned `array` begins.
  uint32_t unused;
  uint32_t vt;
  SAFEARRAY array;
};
static_assert(offsetof(SafeArrayBlock, array) - offsetof(SafeArrayBlock, vt) == 4);

// Valid only for a descriptor inside a SafeArrayBlock; for any other pointer the result lies
// outside the object.
SafeArrayBlock* blockOf(SAFEARRAY* array) {
  return reinterpret_cast<SafeArrayBlock*>(reinterpret_cast<char*>(array) -
                                           offsetof(SafeArrayBlock, array));
}

struct ElementKind {
  ULONG size;
  uint16_t features;
};

// Lists the types an array can be made of, and writes `kind` only when it returns true. A type
// with a feature flag owns something that copyElement and clearElement must handle, so a new one
// needs a case in all three.
bool elementKind(VARTYPE vt, ElementKind* kind) {
  switch (vt) {
    case VT_BSTR: *kind = {sizeof(BSTR), FADF_BSTR}; return true;
    case VT_VARIANT: *kind = {sizeof(VARIANT), FADF_VARIANT}; return true;
    case VT_UNKNOWN: *kind = {sizeof(IUnknown*), FADF_UNKNOWN}; return true;
    case VT_I4: *kind = {sizeof(LONG), 0}; return true;
    case VT_I8: *kind = {sizeof(LONGLONG), 0}; return true;
    case VT_R8: *kind = {sizeof(double), 0}; return true;
    case VT_DATE: *kind = {sizeof(DATE), 0}; return true;
    case VT_BOOL: *kind = {sizeof(VARIANT_BOOL), 0}; return true;
    default: return false;
  }
}

VARTYPE vartypeOf(SAFEARRAY* array) { return static_cast<VARTYPE>(blockOf(array)->vt); }

// Widened before multiplying: position 600,000,000 with 8-byte elements is offset 4,800,000,000,
// which 32 bits cannot hold.
void* elementAt(SAFEARRAY* array, ULONG position) {
  return static_cast<char*>(array->pvData) + static_cast<size_t>(position) * array->cbElements;
}

// The element's position, or false outside the bounds.
bool positionOf(SAFEARRAY* array, const LONG* index, ULONG* position) {
  // Done in 64 bits, since index 2147483647 with lower bound -1 gives 2147483648. With lower bound
  // 5 and 3 elements, index 7 is position 2 and index 8 is rejected.
  const int64_t at = static_cast<int64_t>(*index) - array->rgsabound[0].lLbound;
  if (at < 0 || at >= array->rgsabound[0].cElements) return false;
  *position = static_cast<ULONG>(at);
  return true;
}

// Copies one element of type `vt` into raw storage that holds nothing owned.
HRESULT copyElement(VARTYPE vt, void* to, const void* from, ULONG size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR text = *static_cast<const BSTR*>(from);
      BSTR copy = nullptr;
      if (text) {
        // Copied by stored length, so embedded NUL units survive. A null string stays null and is
        // not an error.
        copy = SysAllocStringLen(text, SysStringLen(text));
        if (!copy) return E_OUTOFMEMORY;
      }
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy clears its target before storing, so the raw storage must first be a valid
      // empty variant.
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    case VT_UNKNOWN: {
      IUnknown* unknown = *static_cast<IUnknown* const*>(from);
      if (unknown) unknown->AddRef();
      *static_cast<IUnknown**>(to) = unknown;
      return S_OK;
    }
    default:
      std::memcpy(to, from, size);
      return S_OK;
  }
}

// Frees what one element owns and leaves it zero.
void clearElement(VARTYPE vt, void* element) {
  switch (vt) {
    case VT_BSTR: {
      BSTR* text = static_cast<BSTR*>(element);
      SysFreeString(*text);
      *text = nullptr;
      return;
    }
    case VT_VARIANT:
      VariantClear(static_cast<VARIANT*>(element));
      return;
    case VT_UNKNOWN: {
      IUnknown** unknown = static_cast<IUnknown**>(element);
      if (*unknown) (*unknown)->Release();
      *unknown = nullptr;
      return;
    }
    // Plain values own nothing and keep their bits.
    default:
      return;
  }
}

void clearElements(SAFEARRAY* array) {
  const VARTYPE vt = vartypeOf(array);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) clearElement(vt, elementAt(array, i));
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  ElementKind kind;
  if (!elementKind(vt, &kind)) return nullptr;
  // Keeps the size passed to calloc from wrapping around to a small block.
  if (count > (SIZE_MAX - sizeof(SafeArrayBlock)) / kind.size) return nullptr;
  // Zeroed elements are already valid: null strings, null interfaces and VT_EMPTY variants. An
  // array can therefore be destroyed before it is filled.
  void* memory = std::calloc(1, sizeof(SafeArrayBlock) + static_cast<size_t>(count) * kind.size);
  if (!memory) return nullptr;
  auto* block = new (memory) SafeArrayBlock{};
  block->vt = vt;
  SAFEARRAY& array = block->array;
  array.cDims = 1;
  array.fFeatures = static_cast<uint16_t>(FADF_HAVEVARTYPE | kind.features);
  array.cbElements = kind.size;
  // The elements start right behind the header, so a single free releases both.
  array.pvData = block + 1;
  array.rgsabound[0] = {count, lowerBound};
  return &array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // Checked before anything is cleared, so a locked array stays whole.
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  clearElements(array);
  std::free(blockOf(array));
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* out) {
  if (!array || !index || !out) return E_INVALIDARG;
  ULONG position;
  if (!positionOf(array, index, &position)) return DISP_E_BADINDEX;
  // `out` is treated as raw storage: what it held is not freed, and the caller owns the copy it
  // receives.
  return copyElement(vartypeOf(array), out, elementAt(array, position), array->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value) {
  if (!array || !index) return E_INVALIDARG;
  const VARTYPE vt = vartypeOf(array);
  // A string or an interface is passed as itself, every other element by its address.
  const bool passedAsItself = vt == VT_BSTR || vt == VT_UNKNOWN;
  if (!value && !passedAsItself) return E_INVALIDARG;
  ULONG position;
  if (!positionOf(array, index, &position)) return DISP_E_BADINDEX;
  // copyElement expects the address of a slot. For a string or interface `value` is the content
  // itself, so the local pointer serves as the slot, and a null is stored as a null element.
  const void* from = passedAsItself ? &value : value;
  // The copy is made first, so that storing an element over itself copies a live value.
  alignas(VARIANT) unsigned char copy[sizeof(VARIANT)];
  // A failed copy returns with the old element untouched.
  const HRESULT hr = copyElement(vt, copy, from, array->cbElements);
  if (FAILED(hr)) return hr;
  void* element = elementAt(array, position);
  clearElement(vt, element);
  // Moves ownership from the buffer into the array, which is why the buffer is not cleared
  // afterwards.
  std::memcpy(element, copy, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// Lower bound 0 with 3 elements gives 2. An empty array gives one less than its lower bound, here
// -1, so a loop from lower to upper bound runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<int64_t>(array->rgsabound[0].lLbound) +
                             array->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  *vt = vartypeOf(array);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  // A count and not a mutex: it blocks SafeArrayDestroy but does not keep other threads out. Pair
  // it with SafeArrayUnaccessData.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // Stops an unpaired call from wrapping the count, which would leave the array locked.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // A null array copies to null and succeeds.
  if (!array) return S_OK;
  const VARTYPE vt = vartypeOf(array);
  SAFEARRAY* copy =
      SafeArrayCreateVector(vt, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
  if (!copy) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    const HRESULT hr = copyElement(vt, elementAt(copy, i), elementAt(array, i), array->cbElements);
    if (FAILED(hr)) {
      // The elements not yet reached are still zero, so destroying the partial copy frees just
      // what was copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

}  // namespace hq::com
