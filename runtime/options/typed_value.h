// A value of a configuration attribute or server option, parsed by the kind of its keyword.
#pragma once

#include <cstdint>

#include "hq/guid.h"

namespace hq {

enum TypedValueKind : uint32_t {
  HQ_TV_INTEGER = 1,     // i32
  HQ_TV_LONG = 2,        // i32 as well: the same range as Integer
  HQ_TV_SHORT = 3,       // i16
  HQ_TV_FLOAT = 4,       // f32, narrowed without a range check
  HQ_TV_DOUBLE = 5,      // f64
  HQ_TV_RAW = 6,         // the text itself, owned through the value field
  HQ_TV_STRING = 7,      // the text
  HQ_TV_BOOLEAN = 8,     // 1 or 0
  HQ_TV_DICTIONARY = 9,  // parsed as the matched word's row; subId is the word's id
  HQ_TV_UUID = 10,
  HQ_TV_LOGLEVEL = 11,   // LogLevel 0 to 8
  HQ_TV_FLAG = 12,       // takes no value
};

struct RawValue {
  const void* text;
  uint64_t bytes;
};

union TypedValueData {
  int32_t i32;
  int16_t i16;
  float f32;
  double f64;
  RawValue raw;
  uint8_t boolean;
  Guid uuid;
  uint32_t logLevel;
};
static_assert(sizeof(TypedValueData) == 16);

struct TypedValue {
  uint32_t kind;             // 0 while unparsed, or after a failed UUID or dictionary parse
  uint32_t subId;            // a dictionary value's word id
  TypedValueData value;
  // The value text; a value of kind Raw owns its text through value.raw instead, and these are
  // then cleared.
  const char16_t* text;
  uint64_t textLength;
};

// "Integer", "Long", ... as messages name a kind; null for Raw, LogLevel, Flag and unknown kinds.
const char16_t* hqTypedValueKindName(uint32_t kind);

}  // namespace hq
