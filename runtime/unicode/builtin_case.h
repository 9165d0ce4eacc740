// One unit through the built-in tables: case changes and the case-equivalence class. Inline, since
// the caseless comparison of every keyword and name runs them twice per unit pair.
#pragma once

#include "runtime/unicode/unicode_tables.h"

namespace hq {

namespace detail {

inline char16_t caseMap(char16_t unit, const int8_t* deltas, const CasePair* pairs) {
  int16_t block = kCaseBlockIndex[unit >> 7];
  if (block < 0) return unit;
  int8_t delta = deltas[block + (unit & 127)];
  if (delta != kCaseIrregular) return static_cast<char16_t>(unit + delta);
  for (const CasePair* p = pairs; p->source; ++p)
    if (p->source == unit) return p->result;
  return unit;
}

inline char16_t foldMap(char16_t unit, const int32_t* deltas) {
  int32_t block = kFoldBlockIndex[unit >> 7];
  if (block < 0) return unit;
  return static_cast<char16_t>(unit + deltas[block + (unit & 127)]);
}

}  // namespace detail

inline char16_t builtinLower(char16_t unit) {
  return detail::caseMap(unit, kCaseToLower, kCaseLowerPairs);
}
inline char16_t builtinUpper(char16_t unit) {
  return detail::caseMap(unit, kCaseToUpper, kCaseUpperPairs);
}
inline char16_t foldLowest(char16_t unit) { return detail::foldMap(unit, kFoldLowest); }
inline char16_t foldHighest(char16_t unit) { return detail::foldMap(unit, kFoldHighest); }

}  // namespace hq
