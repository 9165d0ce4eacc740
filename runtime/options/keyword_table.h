// Keyword tables: static arrays of rows that name configuration attributes and server options,
// say how their values are parsed, and group aliases under one id. The tables are data and belong
// to their users; these routines only look rows up.
#pragma once

#include <cstdint>

#include "hq/nls.h"
#include "hq/status.h"
#include "runtime/options/typed_value.h"

namespace hq {

struct KeywordRow {
  const char16_t* name;     // compared by length, not NUL-terminated for the lookup
  uint64_t nameLength;
  uint32_t id;              // rows that share an id are aliases
  uint32_t kind;            // TypedValueKind
  uint32_t primary;         // nonzero on the canonical row of an id
  const KeywordRow* nested; // the words of a Dictionary row
  int32_t nestedCount;
};

// The first row of the same length whose name matches (unit for unit with exactCase, else
// without regard to case); null for none or a count below 1. Linear: lengths are compared first.
const KeywordRow* hqKeywordFind(const KeywordRow* rows, int32_t count, uint32_t exactCase, const char16_t* name,
                                uint64_t nameLength);

// Finds the row (HQ_E_OPT_UNKNOWN_KEYWORD when there is none) and hands back its id; when both a
// value text and an out value are given, parses the value by the row. outId is set to 0 and, when
// given, outValue's kind to 0 first.
Status hqKeywordParse(Locale* numberParser, const char16_t* name, uint64_t nameLength, const char16_t* valueText,
                      uint64_t valueBytes, const KeywordRow* rows, int32_t count, uint32_t exactCase,
                      uint32_t* outId, TypedValue* outValue);

// Parses textBytes / 2 units of text by the row's kind into out (see TypedValueKind). The text is
// not copied. Numbers use numberParser, or without one an "en_US" locale of the kernel's
// national-language service made for the call.
Status hqTypedValueParse(Locale* numberParser, const KeywordRow* row, uint32_t exactCase, const char16_t* text,
                         uint64_t textBytes, TypedValue* out);

}  // namespace hq
