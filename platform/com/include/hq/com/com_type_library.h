// Type libraries: descriptions that class modules register at load (generated from their class
// description), found again by LoadRegTypeLib. A type information object answers
// GetIDsOfNames (names compared without regard to case) and Invoke: Invoke coerces the
// caller's VARIANTs to the member's parameter types and calls the member's thunk, a function
// generated for that one member, which calls the interface's own vtable entry, so a late-bound
// call runs exactly the code an early-bound one does. No binary .tlb is read or written.
//
// Member ids: a dual interface's methods are numbered 0x60020000 + their position after the
// seven IDispatch entries, the earlier version's first, so one method keeps its id in every
// version of its interface.
#pragma once

#include <span>
#include <string_view>

#include "hq/com/com_variant.h"

namespace hq::com {

inline constexpr DISPID kComFirstDispid = 0x60020000;

enum class ComMemberKind : uint8_t {
  kMethod,       // DISPATCH_METHOD (a property get is also accepted when it has no input)
  kPropertyGet,  // DISPATCH_PROPERTYGET or DISPATCH_METHOD
};

struct ComParamDesc {
  std::string_view name;
  VARTYPE vt = VT_EMPTY;  // the value's type; an output's without VT_BYREF
  uint16_t flags = PARAMFLAG_FIN;  // PARAMFLAG_FIN, or PARAMFLAG_FOUT (| PARAMFLAG_FRETVAL)
};

// The values Invoke prepared for a thunk, one per parameter in declaration order: an input holds
// its coerced value, an output the address the member stores through.
struct ComArgValue {
  VARTYPE vt = VT_EMPTY;
  union {
    VARIANT_BOOL boolVal;
    LONG lVal;
    LONGLONG llVal;
    double dblVal;
    BSTR bstrVal;
    SAFEARRAY* parray;
    IUnknown* punkVal;
    void* out;
  };
};

class ComInvokeArgs {
 public:
  ComInvokeArgs(ComArgValue* values, UINT count) : values_(values), count_(count) {}
  VARIANT_BOOL boolean(UINT i) const { return values_[i].boolVal; }
  LONG i4(UINT i) const { return values_[i].lVal; }
  LONGLONG i8(UINT i) const { return values_[i].llVal; }
  BSTR bstr(UINT i) const { return values_[i].bstrVal; }
  SAFEARRAY* array(UINT i) const { return values_[i].parray; }
  IUnknown* unknown(UINT i) const { return values_[i].punkVal; }
  template <class T>
  T* out(UINT i) const {
    return static_cast<T*>(values_[i].out);
  }
  UINT count() const { return count_; }

 private:
  ComArgValue* values_;
  UINT count_;
};

// Calls one member on `self` (the interface the type information describes).
using ComInvokeThunk = HRESULT (*)(IDispatch* self, const ComInvokeArgs& args);

struct ComMemberDesc {
  std::string_view name;
  DISPID dispid = 0;
  ComMemberKind kind = ComMemberKind::kMethod;
  std::span<const ComParamDesc> params;
  ComInvokeThunk thunk = nullptr;
};

struct ComTypeInfoDesc {
  std::string_view name;  // "LoadBalance_1_2"
  IID iid{};
  std::span<const ComMemberDesc> members;
};

struct ComTypeLibDesc {
  GUID libid{};
  WORD major = 0;
  WORD minor = 0;
  std::string_view name;
  std::span<const ComTypeInfoDesc> types;
};

// Registers a description that lives as long as the process (modules are never unloaded). A
// second registration of the same library and version replaces nothing and answers S_FALSE. A
// description Invoke could not bind (a parameter type it does not pass, flags other than in,
// out or out-retval, a retval not last, more than 16 parameters, a member without a name or thunk, two
// members of one id, a property get without a retval) is refused whole with E_INVALIDARG.
HRESULT comRegisterTypeLib(const ComTypeLibDesc* library);
// The registered description, or null.
const ComTypeLibDesc* comRegisteredTypeLib(REFGUID libid, WORD major, WORD minor);

// The library `libid` of version major.minor or a later minor of the same major:
// TYPE_E_LIBNOTREGISTERED when none is registered. `lcid` is not otherwise looked at.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out);

}  // namespace hq::com
