/*
 * Reads numbers from UTF-16 text with std::from_chars, which pays no heed to the C locale.
 * parseSpan does the work for integers and floats alike: it trims blanks, takes off a plus sign,
 * narrows the rest to ASCII and demands that the number reach the end of the trimmed text.
 * NumberLocale has no state, so a name decides whether a locale is made but not how it reads.
 */
#include "platform/kernel/nls/number_locale.h"

#include <charconv>
#include <new>
#include <string>
#include <system_error>

namespace hq {

namespace {

bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }
bool isDecimalDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
// Setting bit 0x20 folds capitals onto small letters (0x41 becomes 0x61); it clears no bit, so a
// unit above 0x7F stays out of range.
bool isAsciiLetter(char16_t unit) { return (unit | 0x20) >= u'a' && (unit | 0x20) <= u'z'; }

// Units from the first one, narrowed to ASCII; a unit above 127 ends the text.
std::string narrowed(const char16_t* text, uint64_t length) {
  std::string ascii;
  for (uint64_t i = 0; i < length && text[i] < 0x80; ++i) ascii.push_back(static_cast<char>(text[i]));
  return ascii;
}

// After the sign there must be a digit (or "." for a float): no "inf", no "nan", no second sign.
bool startsLikeNumber(const std::string& ascii, bool plusSeen, bool allowDot) {
  // A minus is skipped only when no plus came before it, so "+-5" fails here; from_chars would
  // read the remaining "-5" as a number.
  size_t i = !plusSeen && !ascii.empty() && ascii[0] == '-' ? 1 : 0;
  return i < ascii.size() && (isDecimalDigit(ascii[i]) || (allowDot && ascii[i] == '.'));
}

// Positions count from the start of the untrimmed text, and out is written only on success. For "
// +12x" numberAt is 2 and stop is 5; two digits are read, so end becomes 4 and the parse is
// refused because 4 is not 5.
template <typename Value, typename... Format>
Status parseSpan(const char16_t* text, uint64_t length, Value* out, uint64_t* end, bool allowDot,
                 Format... format) {
  // A null text is read as an empty one: it is refused, with end at 0.
  if (!text) length = 0;
  uint64_t begin = 0, stop = length;
  while (begin < stop && isBlank(text[begin])) ++begin;
  while (stop > begin && isBlank(text[stop - 1])) --stop;
  bool plusSeen = begin < stop && text[begin] == u'+';
  uint64_t numberAt = begin + (plusSeen ? 1 : 0);  // from_chars takes "-" but not "+"
  std::string ascii = narrowed(text + numberAt, stop - numberAt);
  if (end) *end = numberAt;
  if (!startsLikeNumber(ascii, plusSeen, allowDot)) return HQ_E_INVALID_ARG;
  Value value{};
  auto [last, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, format...);
  uint64_t read = static_cast<uint64_t>(last - ascii.data());
  if (end) *end = numberAt + read;
  // from_chars moves past the whole number even when it does not fit, so end is right here too,
  // and this error wins over trailing text.
  if (ec == std::errc::result_out_of_range) return HQ_E_OUT_OF_RANGE;
  if (ec != std::errc() || numberAt + read != stop) return HQ_E_INVALID_ARG;
  *out = value;
  return 0;
}

class NumberLocale final : public Locale {
 public:
  void release() override { delete this; }
  Status parseFloat(const char16_t* text, uint64_t length, double* out, uint64_t* end) override {
    return parseFloatText(text, length, out, end);
  }
  Status parseInteger(const char16_t* text, uint64_t length, uint32_t, int64_t* out,
                      uint64_t* end) override {
    return parseIntegerText(text, length, out, end);
  }
};

bool isPart(const char16_t* text, uint32_t length, bool digitsAllowed) {
  if (length < 2 || length > 3) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (!isAsciiLetter(text[i]) && !(digitsAllowed && isDecimalDigit(text[i]))) return false;
  return true;
}

// Splits at the first separator only: "en" and "en_US" pass, "en_" fails on its empty second part,
// and in "en_US_x" the second part is four units, one too many.
bool isLocaleName(const char16_t* name, uint32_t length) {
  if (!name) return false;
  uint32_t language = 0;
  while (language < length && name[language] != u'_' && name[language] != u'-') ++language;
  if (!isPart(name, language, false)) return false;
  if (language == length) return true;
  return isPart(name + language + 1, length - language - 1, true);
}

}  // namespace

Locale* openNumberLocale(const char16_t* name, uint32_t length) {
  if (!isLocaleName(name, length)) return nullptr;
  return new (std::nothrow) NumberLocale();
}

Status parseIntegerText(const char16_t* text, uint64_t length, int64_t* out, uint64_t* end) {
  return parseSpan(text, length, out, end, false);
}

Status parseFloatText(const char16_t* text, uint64_t length, double* out, uint64_t* end) {
  // The general format takes both "1.5" and "1e3".
  return parseSpan(text, length, out, end, true, std::chars_format::general);
}

}  // namespace hq
