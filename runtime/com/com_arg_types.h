// The COM types of the Rux argument kinds: what an early-bound COM caller passes for a parameter
// of each kind, the variant type a type library describes it with, and the spelling generated
// interfaces use. Automation has no GUID variant, so a UUID travels as its 36-character text;
// a 64-bit integer is VT_I8.
#pragma once

#include <cstdint>
#include <string_view>

#include "hq/com/com_safearray.h"
#include "hq/com/com_types.h"
#include "hq/rux_arg.h"

namespace hq {

template <uint32_t Kind>
struct ComArgTypeOf;
#define HQ_COM_ARG_TYPE(kind, ...) \
  template <>                      \
  struct ComArgTypeOf<kind> {      \
    using type = __VA_ARGS__;      \
  };
HQ_COM_ARG_TYPE(RUX_ARG_BOOL, com::VARIANT_BOOL)
HQ_COM_ARG_TYPE(RUX_ARG_I32, com::LONG)
HQ_COM_ARG_TYPE(RUX_ARG_STRING, com::BSTR)
HQ_COM_ARG_TYPE(RUX_ARG_ARRAY, com::SAFEARRAY*)
HQ_COM_ARG_TYPE(RUX_ARG_UUID, com::BSTR)
HQ_COM_ARG_TYPE(RUX_ARG_INTERFACE, com::IUnknown*)
HQ_COM_ARG_TYPE(RUX_ARG_I64, com::LONGLONG)
HQ_COM_ARG_TYPE(RUX_ARG_BOOL_OUT, com::VARIANT_BOOL*)
HQ_COM_ARG_TYPE(RUX_ARG_I32_OUT, com::LONG*)
HQ_COM_ARG_TYPE(RUX_ARG_DOUBLE_OUT, double*)
HQ_COM_ARG_TYPE(RUX_ARG_STRING_OUT, com::BSTR*)
HQ_COM_ARG_TYPE(RUX_ARG_ARRAY_OUT, com::SAFEARRAY**)
HQ_COM_ARG_TYPE(RUX_ARG_UUID_OUT, com::BSTR*)
HQ_COM_ARG_TYPE(RUX_ARG_INTERFACE_OUT, com::IUnknown**)
#undef HQ_COM_ARG_TYPE
template <uint32_t Kind>
using ComArgType = typename ComArgTypeOf<Kind>::type;

// The spelling of ComArgType<kind> in generated code (inside namespace hq).
constexpr std::string_view comArgTypeName(uint32_t kind) {
  switch (kind) {
    case RUX_ARG_BOOL: return "com::VARIANT_BOOL";
    case RUX_ARG_I32: return "com::LONG";
    case RUX_ARG_STRING: return "com::BSTR";
    case RUX_ARG_ARRAY: return "com::SAFEARRAY*";
    case RUX_ARG_UUID: return "com::BSTR";
    case RUX_ARG_INTERFACE: return "com::IUnknown*";
    case RUX_ARG_I64: return "com::LONGLONG";
    case RUX_ARG_BOOL_OUT: return "com::VARIANT_BOOL*";
    case RUX_ARG_I32_OUT: return "com::LONG*";
    case RUX_ARG_DOUBLE_OUT: return "double*";
    case RUX_ARG_STRING_OUT: return "com::BSTR*";
    case RUX_ARG_ARRAY_OUT: return "com::SAFEARRAY**";
    case RUX_ARG_UUID_OUT: return "com::BSTR*";
    case RUX_ARG_INTERFACE_OUT: return "com::IUnknown**";
    default: return {};
  }
}

// The variant type of an array element of kind `element` (RUX_ARRAY_*): texts, UUID texts and
// "logger=level" entries are strings, date-times OLE dates.
constexpr com::VARTYPE comElementVarType(uint32_t element) {
  return element == RUX_ARRAY_DATE_TIME ? com::VT_DATE : com::VT_BSTR;
}

// The variant type a type library gives a parameter of `kind` (an output's without VT_BYREF);
// VT_EMPTY for a kind COM does not carry.
constexpr com::VARTYPE comArgVarType(uint32_t kind, uint32_t element) {
  uint32_t input = ruxArgIsOutput(kind) ? kind - RUX_ARG_OUT_OFFSET : kind;
  switch (input) {
    case RUX_ARG_BOOL: return com::VT_BOOL;
    case RUX_ARG_I32: return com::VT_I4;
    case RUX_ARG_DOUBLE_OUT - RUX_ARG_OUT_OFFSET: return com::VT_R8;
    case RUX_ARG_STRING:
    case RUX_ARG_UUID: return com::VT_BSTR;
    case RUX_ARG_ARRAY: return com::VT_ARRAY | comElementVarType(element);
    case RUX_ARG_INTERFACE: return com::VT_UNKNOWN;
    case RUX_ARG_I64: return com::VT_I8;
    default: return com::VT_EMPTY;
  }
}

}  // namespace hq
