// Keyword tables written as constant data: a row of a value kind, and a dictionary row with its
// words; either plain or canonical (the row an id is written back with).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hq/text.h"
#include "runtime/options/keyword_table.h"

namespace hq::keyword_rows {

constexpr KeywordRow row(const char16_t* name, uint32_t id, uint32_t kind = HQ_TV_STRING,
                         const KeywordRow* nested = nullptr, int32_t nestedCount = 0) {
  return KeywordRow{name, textLength(name), id, kind, 0, nested, nestedCount};
}
constexpr KeywordRow longRow(const char16_t* name, uint32_t id) { return row(name, id, HQ_TV_LONG); }
constexpr KeywordRow boolRow(const char16_t* name, uint32_t id) { return row(name, id, HQ_TV_BOOLEAN); }
template <size_t N>
constexpr KeywordRow dictionary(const char16_t* name, uint32_t id, const KeywordRow (&words)[N]) {
  return row(name, id, HQ_TV_DICTIONARY, words, static_cast<int32_t>(N));
}

constexpr KeywordRow canonicalRow(const char16_t* name, uint32_t id, uint32_t kind = HQ_TV_STRING,
                                  const KeywordRow* nested = nullptr, int32_t nestedCount = 0) {
  return KeywordRow{name, textLength(name), id, kind, 1, nested, nestedCount};
}
template <size_t N>
constexpr KeywordRow canonicalDictionary(const char16_t* name, uint32_t id, const KeywordRow (&words)[N]) {
  return canonicalRow(name, id, HQ_TV_DICTIONARY, words, static_cast<int32_t>(N));
}

}  // namespace hq::keyword_rows
