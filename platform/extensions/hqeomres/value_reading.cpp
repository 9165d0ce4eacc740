/*
 * Turns the text of an option into a typed value by the kind of its keyword row. readValue clears
 * the sub id and calls read, which passes numbers and truth values to their own readers. For a
 * dictionary it looks the text up in the nested table and reads it again by the row it found. A
 * false from any of them becomes HQ_E_EOMRES_VALUE.
 */
#include "platform/extensions/hqeomres/value_reading.h"

#include <cstdint>
#include <limits>

#include "runtime/unicode/case_map.h"

namespace hq::eomres {
namespace {

bool equalNoCase(std::u16string_view text, std::u16string_view word) {
  return hqStrEqualNoCase16(text.data(), text.size(), word.data(), word.size()) != 0;
}

// An optional sign and decimal digits, within 32 bits.
bool readNumber(std::u16string_view text, int32_t* out) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) ++at;
  // Refuses an empty text and a lone sign.
  if (at == text.size()) return false;
  // The negative side reaches one further: 2147483648 against 2147483647. Both fit in 64 bits.
  const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9') return false;
    magnitude = magnitude * 10 + (text[at] - u'0');
    // Checked after each digit, so a long run of digits stops here before magnitude can overflow.
    if (magnitude > limit) return false;
  }
  *out = int32_t(negative ? -magnitude : magnitude);
  return true;
}

bool readBoolean(std::u16string_view text, uint8_t* out) {
  for (std::u16string_view word : {u"true", u"yes", u"on", u"1"})
    if (equalNoCase(text, word)) return *out = 1, true;
  for (std::u16string_view word : {u"false", u"no", u"off", u"0"})
    if (equalNoCase(text, word)) return *out = 0, true;
  return false;
}

bool read(const KeywordRow& row, std::u16string_view text, TypedValue* out) {
  out->kind = row.kind;
  switch (row.kind) {
    case HQ_TV_INTEGER:
    case HQ_TV_LONG:
      return readNumber(text, &out->value.i32);
    case HQ_TV_BOOLEAN:
      return readBoolean(text, &out->value.boolean);
    case HQ_TV_DICTIONARY: {
      const KeywordRow* word = hqKeywordFind(row.nested, row.nestedCount, 0, text.data(), text.size());
      // A word that is itself a dictionary is refused, so read calls itself at most once.
      if (!word || word->kind == HQ_TV_DICTIONARY) return false;
      if (!read(*word, text, out)) return false;
      out->subId = word->id;
      return true;
    }
    default:  // every other kind is kept as its text
      out->kind = HQ_TV_STRING;
      return true;
  }
}

}  // namespace

Status readValue(const KeywordRow& row, std::u16string_view text, TypedValue* out) {
  out->subId = 0;
  if (read(row, text, out)) return HQ_OK;
  // read sets the kind before it knows whether the text fits, so a refusal has to take it back.
  out->kind = 0;
  return HQ_E_EOMRES_VALUE;
}

const char16_t* kindName(const KeywordRow& row) {
  const char16_t* name = hqTypedValueKindName(row.kind);
  return name ? name : u"String";
}

}  // namespace hq::eomres
