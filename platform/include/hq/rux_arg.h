// The arguments of a Rux call as the runtime hands them to a class: kind codes and directions,
// the 32-byte argument cell and the call record of a marshalled call. The kind codes are also
// what the remote-call transport writes before each value and what class descriptions declare.
#pragma once

#include <cstdint>
#include <string_view>

#include "hq/rux_data.h"

namespace hq {

struct RuxInterface;

// Kind codes of argument cells. An output's code is its input's plus RUX_ARG_OUT_OFFSET; an
// output cell holds the address where the callee stores the value.
inline constexpr uint32_t RUX_ARG_BOOL = 2;        // one byte, 0 false, else true
inline constexpr uint32_t RUX_ARG_I32 = 6;         // signed, the low 32 bits of the value word
inline constexpr uint32_t RUX_ARG_STRING = 10;     // RuxString*
inline constexpr uint32_t RUX_ARG_ARRAY = 11;      // RuxArray* (its element kind: RUX_ARRAY_*)
inline constexpr uint32_t RUX_ARG_UUID = 13;       // the 16 bytes themselves
inline constexpr uint32_t RUX_ARG_INTERFACE = 16;  // RuxInterface*
inline constexpr uint32_t RUX_ARG_I64 = 33;        // signed 64-bit

inline constexpr uint32_t RUX_ARG_OUT_OFFSET = 16;
inline constexpr uint32_t RUX_ARG_BOOL_OUT = 18;       // uint8_t*
inline constexpr uint32_t RUX_ARG_I32_OUT = 22;        // int32_t*
inline constexpr uint32_t RUX_ARG_DOUBLE_OUT = 25;     // double*
inline constexpr uint32_t RUX_ARG_STRING_OUT = 26;     // RuxString**
inline constexpr uint32_t RUX_ARG_ARRAY_OUT = 27;      // RuxArray**
inline constexpr uint32_t RUX_ARG_UUID_OUT = 29;       // RuxUuid*
inline constexpr uint32_t RUX_ARG_INTERFACE_OUT = 32;  // RuxInterface**

constexpr bool ruxArgIsOutput(uint32_t kind) {
  return kind == RUX_ARG_BOOL_OUT || kind == RUX_ARG_I32_OUT || kind == RUX_ARG_DOUBLE_OUT ||
         kind == RUX_ARG_STRING_OUT || kind == RUX_ARG_ARRAY_OUT || kind == RUX_ARG_UUID_OUT ||
         kind == RUX_ARG_INTERFACE_OUT;
}

constexpr bool ruxArgIsKnown(uint32_t kind) {
  return ruxArgIsOutput(kind) || kind == RUX_ARG_BOOL || kind == RUX_ARG_I32 ||
         kind == RUX_ARG_STRING || kind == RUX_ARG_ARRAY || kind == RUX_ARG_UUID ||
         kind == RUX_ARG_INTERFACE || kind == RUX_ARG_I64;
}

// Directions of argument cells.
inline constexpr uint32_t RUX_DIR_IN = 1;
inline constexpr uint32_t RUX_DIR_OUT = 2;

// One argument of a marshalled call.
struct ArgCell {
  uint32_t kind = 0;
  uint32_t direction = 0;
  uint64_t reserved = 0;
  union Value {
    uint64_t word;  // 32-bit values in the low bits
    int32_t i32;
    int64_t i64;
    uint8_t flag;
    RuxString* string;
    RuxArray* array;
    RuxInterface* itf;
    RuxUuid uuid;
    void* out;  // an output's location
  } value{};
};
static_assert(sizeof(ArgCell) == 32);

// Room for the value an output cell of any kind points at, kept by whoever runs a call for a
// caller whose outputs come in another form (a remote caller's reply, a COM caller's pointers).
union RuxOutputRoom {
  uint8_t flag;
  int32_t i32;
  double real;
  RuxString* string;
  RuxArray* array;
  RuxUuid uuid;
  RuxInterface* itf;
};

// A marshalled call as the runtime hands it to a class's invoke stub.
struct CallRecord {
  CompRef* compRef = nullptr;
  int16_t interfaceIndex = 0;  // row of the class's incoming interface list
  int16_t methodIndex = 0;     // entry of that interface's method descriptors
  int16_t sinkIndex = 0;       // sink (0 to 6) of the calling connection
  uint16_t argCount = 0;
  ArgCell* cells = nullptr;    // one per argument, in declaration order
  uint32_t result = 0;         // the call's status, written by the stub
};

// The C++ type of an argument of each kind, as in-process interfaces pass it (an input UUID by
// value), and its spelling for generated declarations.
template <uint32_t Kind>
struct RuxArgTypeOf;
#define HQ_RUX_ARG_TYPE(kind, ...) \
  template <>                      \
  struct RuxArgTypeOf<kind> {      \
    using type = __VA_ARGS__;      \
  };
HQ_RUX_ARG_TYPE(RUX_ARG_BOOL, uint8_t)
HQ_RUX_ARG_TYPE(RUX_ARG_I32, int32_t)
HQ_RUX_ARG_TYPE(RUX_ARG_STRING, RuxString*)
HQ_RUX_ARG_TYPE(RUX_ARG_ARRAY, RuxArray*)
HQ_RUX_ARG_TYPE(RUX_ARG_UUID, RuxUuid)
HQ_RUX_ARG_TYPE(RUX_ARG_INTERFACE, RuxInterface*)
HQ_RUX_ARG_TYPE(RUX_ARG_I64, int64_t)
HQ_RUX_ARG_TYPE(RUX_ARG_BOOL_OUT, uint8_t*)
HQ_RUX_ARG_TYPE(RUX_ARG_I32_OUT, int32_t*)
HQ_RUX_ARG_TYPE(RUX_ARG_DOUBLE_OUT, double*)
HQ_RUX_ARG_TYPE(RUX_ARG_STRING_OUT, RuxString**)
HQ_RUX_ARG_TYPE(RUX_ARG_ARRAY_OUT, RuxArray**)
HQ_RUX_ARG_TYPE(RUX_ARG_UUID_OUT, RuxUuid*)
HQ_RUX_ARG_TYPE(RUX_ARG_INTERFACE_OUT, RuxInterface**)
#undef HQ_RUX_ARG_TYPE
template <uint32_t Kind>
using RuxArgType = typename RuxArgTypeOf<Kind>::type;

constexpr std::string_view ruxArgTypeName(uint32_t kind) {
  switch (kind) {
    case RUX_ARG_BOOL: return "uint8_t";
    case RUX_ARG_I32: return "int32_t";
    case RUX_ARG_STRING: return "RuxString*";
    case RUX_ARG_ARRAY: return "RuxArray*";
    case RUX_ARG_UUID: return "RuxUuid";
    case RUX_ARG_INTERFACE: return "RuxInterface*";
    case RUX_ARG_I64: return "int64_t";
    case RUX_ARG_BOOL_OUT: return "uint8_t*";
    case RUX_ARG_I32_OUT: return "int32_t*";
    case RUX_ARG_DOUBLE_OUT: return "double*";
    case RUX_ARG_STRING_OUT: return "RuxString**";
    case RUX_ARG_ARRAY_OUT: return "RuxArray**";
    case RUX_ARG_UUID_OUT: return "RuxUuid*";
    case RUX_ARG_INTERFACE_OUT: return "RuxInterface**";
    default: return {};
  }
}

// The cell of an argument of kind Kind.
template <uint32_t Kind>
ArgCell ruxArgCell(RuxArgType<Kind> value) {
  ArgCell cell;
  cell.kind = Kind;
  cell.direction = ruxArgIsOutput(Kind) ? RUX_DIR_OUT : RUX_DIR_IN;
  if constexpr (Kind == RUX_ARG_BOOL) cell.value.flag = value;
  else if constexpr (Kind == RUX_ARG_I32) cell.value.i32 = value;
  else if constexpr (Kind == RUX_ARG_I64) cell.value.i64 = value;
  else if constexpr (Kind == RUX_ARG_STRING) cell.value.string = value;
  else if constexpr (Kind == RUX_ARG_ARRAY) cell.value.array = value;
  else if constexpr (Kind == RUX_ARG_UUID) cell.value.uuid = value;
  else if constexpr (Kind == RUX_ARG_INTERFACE) cell.value.itf = value;
  else cell.value.out = value;
  return cell;
}

// The argument a cell of kind Kind carries (an output: its location).
template <uint32_t Kind>
RuxArgType<Kind> ruxArgValue(const ArgCell& cell) {
  if constexpr (Kind == RUX_ARG_BOOL) return cell.value.flag;
  else if constexpr (Kind == RUX_ARG_I32) return cell.value.i32;
  else if constexpr (Kind == RUX_ARG_I64) return cell.value.i64;
  else if constexpr (Kind == RUX_ARG_STRING) return cell.value.string;
  else if constexpr (Kind == RUX_ARG_ARRAY) return cell.value.array;
  else if constexpr (Kind == RUX_ARG_UUID) return cell.value.uuid;
  else if constexpr (Kind == RUX_ARG_INTERFACE) return cell.value.itf;
  else return static_cast<RuxArgType<Kind>>(cell.value.out);
}

}  // namespace hq
