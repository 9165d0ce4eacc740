/*
 * Turns the text of one option into a typed value, with the keyword row's kind choosing the
 * parser. Numbers go through a locale that is obtained only when needed, while the other kinds are
 * matched directly. A dictionary row looks the text up among its nested words and parses it again
 * by the kind of the word found. The result points into the caller's text, which must therefore
 * outlive it or be handed over to it.
 */
#include "runtime/options/typed_value.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "hq/log_level.h"
#include "runtime/guid/guid_text.h"
#include "runtime/options/keyword_table.h"
#include "runtime/unicode/case_map.h"
#include "runtime/unicode/nls_link.h"

namespace hq {
namespace {

// The locale the numbers of one call are parsed with: the caller's, or an "en_US" locale of the
// kernel's service made on first use and released at the end of the call.
class NumberLocale {
 public:
  explicit NumberLocale(Locale* given) : locale_(given) {}
  ~NumberLocale() {
    if (owned_) locale_->release();
  }
  NumberLocale(const NumberLocale&) = delete;
  NumberLocale& operator=(const NumberLocale&) = delete;

  // Makes the locale on the first call and keeps it for later ones. Returns null when there is no
  // service or it has no such locale, which the number parsers report as HQ_E_LOCALE_NOT_FOUND.
  Locale* get() {
    if (locale_) return locale_;
    NlsService* nls = currentNls();
    locale_ = nls ? nls->hqNlsLocale(u"en_US", 5) : nullptr;
    // Only a locale made here is released by the destructor; one given by the caller is left
    // alone.
    owned_ = locale_ != nullptr;
    return locale_;
  }

 private:
  Locale* locale_;
  bool owned_ = false;
};

// Integer, Long and Short: the low bits are stored even when the number does not fit them.
template <typename Narrow>
Status parseInteger(NumberLocale& numbers, const char16_t* text, uint64_t length, Narrow* out) {
  Locale* locale = numbers.get();
  if (!locale) return HQ_E_LOCALE_NOT_FOUND;
  int64_t wide = 0;
  Status status = locale->parseInteger(text, length, 0, &wide, nullptr);
  // Text that is not a number leaves the output as it was.
  if (status != HQ_OK) return status;
  using Unsigned = std::make_unsigned_t<Narrow>;
  *out = static_cast<Narrow>(static_cast<Unsigned>(static_cast<uint64_t>(wide)));
  // Compares the full 64-bit number after the store. 32768 as a Short is stored as -32768 and
  // reported as HQ_E_OUT_OF_RANGE.
  bool fits = wide >= std::numeric_limits<Narrow>::min() && wide <= std::numeric_limits<Narrow>::max();
  return fits ? HQ_OK : HQ_E_OUT_OF_RANGE;
}

Status parseDouble(NumberLocale& numbers, const char16_t* text, uint64_t length, double* out) {
  Locale* locale = numbers.get();
  if (!locale) return HQ_E_LOCALE_NOT_FOUND;
  return locale->parseFloat(text, length, out, nullptr);
}

// Narrowed as the hardware narrows: beyond the float range the value becomes an infinity.
float narrowToFloat(double wide) {
  // Handled before the cast because C++ leaves converting an out-of-range double undefined: 1e300
  // becomes infinity. NaN and infinities pass through the cast unchanged in kind.
  if (std::isfinite(wide) && std::fabs(wide) > std::numeric_limits<float>::max())
    return std::signbit(wide) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return static_cast<float>(wide);
}

// Anything unrecognised is false, not an error, so "2", "01", the empty text and "true" with a
// trailing space all give 0.
bool isBooleanTrue(const char16_t* text, uint64_t length) {
  if (length == 1 && text[0] == u'1') return true;
  for (const char16_t* word : {u"TRUE", u"YES", u"ON"})
    if (hqStrEqualNoCase16(text, length, word, std::char_traits<char16_t>::length(word))) return true;
  return false;
}

struct LogLevelWord {
  const char16_t* word;
  uint32_t level;
};
constexpr LogLevelWord kLogLevelWords[] = {
    {u"ALL", LOG_ALL},     {u"OFF", LOG_OFF},     {u"INFO", LOG_INFO},   {u"NULL", LOG_NULL},
    {u"WARN", LOG_WARN},   {u"DEBUG", LOG_DEBUG}, {u"ERROR", LOG_ERROR}, {u"FATAL", LOG_FATAL},
    {u"TRACE", LOG_TRACE},
};
// Must match the longest word in the table, since it also sizes the buffer in parseLogLevel.
constexpr uint64_t kLongestLogLevel = 5;

Status parseLogLevel(const char16_t* text, uint64_t length, uint32_t* out) {
  // Must come before the copy, which would otherwise run past the five units of the buffer.
  if (length > kLongestLogLevel) return HQ_E_OPT_BAD_LOG_LEVEL;
  char16_t upper[kLongestLogLevel];
  std::char_traits<char16_t>::copy(upper, text, length);
  hqStrUpper16(upper, length);
  for (const LogLevelWord& word : kLogLevelWords) {
    // Equal lengths are required first, so a mere prefix such as "WAR" does not match WARN.
    if (std::char_traits<char16_t>::length(word.word) != length) continue;
    if (std::char_traits<char16_t>::compare(upper, word.word, length) != 0) continue;
    *out = word.level;
    return HQ_OK;
  }
  return HQ_E_OPT_BAD_LOG_LEVEL;
}

constexpr uint64_t kUuidTextLength = 36;

Status parseUuid(const char16_t* text, uint64_t length, TypedValue* out) {
  // The checks below index up to unit 23 and hqGuidFromText16 is given no length, so the size has
  // to be settled here: 32 hex digits and 4 dashes.
  if (length != kUuidTextLength) return HQ_E_INVALID_ARG;
  for (uint64_t dash : {8, 13, 18, 23})
    if (text[dash] != u'-') return HQ_E_INVALID_ARG;
  Status status = hqGuidFromText16(text, &out->value.uuid);
  // Unlike the number kinds, a UUID gets its kind only on success; a failure leaves it 0.
  if (status == HQ_OK) out->kind = HQ_TV_UUID;
  return status;
}

Status parseDictionaryWord(const KeywordRow* row, uint32_t exactCase, const char16_t* text, uint64_t textBytes,
                           TypedValue* out) {
  // Cleared first so that a failed match leaves no stale id behind.
  out->subId = 0;
  const KeywordRow* word = hqKeywordFind(row->nested, row->nestedCount, exactCase, text, textBytes / 2);
  if (!word) return HQ_E_OPT_BAD_DICTIONARY_WORD;
  out->subId = word->id;
  // The word's kind replaces Dictionary in the result. No locale is passed on, so a numeric word
  // uses the kernel's even if the caller supplied one. A word that is itself a dictionary goes one
  // level deeper and leaves the innermost id.
  return hqTypedValueParse(nullptr, word, exactCase, text, textBytes, out);
}

}  // namespace

Status hqTypedValueParse(Locale* numberParser, const KeywordRow* row, uint32_t exactCase, const char16_t* text,
                         uint64_t textBytes, TypedValue* out) {
  uint64_t length = textBytes / 2;
  // The kind, text and length are set on every path, but subId is written for Dictionary rows
  // only, so callers should start from a zeroed value.
  out->kind = 0;
  out->text = text;
  out->textLength = length;
  NumberLocale numbers(numberParser);
  uint32_t kind = row->kind;
  switch (kind) {
    case HQ_TV_INTEGER:
    case HQ_TV_LONG:
      out->kind = kind;
      return parseInteger(numbers, text, length, &out->value.i32);
    case HQ_TV_SHORT:
      out->kind = kind;
      return parseInteger(numbers, text, length, &out->value.i16);
    case HQ_TV_FLOAT: {
      out->kind = kind;
      double wide = 0;
      Status status = parseDouble(numbers, text, length, &wide);
      if (status == HQ_OK) out->value.f32 = narrowToFloat(wide);
      return status;
    }
    case HQ_TV_DOUBLE:
      out->kind = kind;
      return parseDouble(numbers, text, length, &out->value.f64);
    case HQ_TV_RAW:
      out->kind = kind;
      out->value.raw = {text, textBytes};
      // The pointer now sits in the raw value alone; freeing a Raw value releases both fields, so
      // leaving it here too would free the block twice.
      out->text = nullptr;
      out->textLength = 0;
      return HQ_OK;
    case HQ_TV_BOOLEAN:
      out->kind = kind;
      out->value.boolean = isBooleanTrue(text, length) ? 1 : 0;
      return HQ_OK;
    case HQ_TV_DICTIONARY:
      return parseDictionaryWord(row, exactCase, text, textBytes, out);
    case HQ_TV_UUID:
      return parseUuid(text, length, out);
    case HQ_TV_LOGLEVEL:
      out->kind = kind;
      return parseLogLevel(text, length, &out->value.logLevel);
    case HQ_TV_FLAG:
      out->kind = kind;
      return HQ_OK;
    default:  // String, and kinds no table should hold
      out->kind = HQ_TV_STRING;
      return HQ_OK;
  }
}

// Raw, LogLevel, Flag and unknown kinds have no name. For a missing value, the null makes
// hqTypedOptionParse skip the message but still return the error.
const char16_t* hqTypedValueKindName(uint32_t kind) {
  switch (kind) {
    case HQ_TV_INTEGER: return u"Integer";
    case HQ_TV_LONG: return u"Long";
    case HQ_TV_SHORT: return u"Short";
    case HQ_TV_FLOAT: return u"Float";
    case HQ_TV_DOUBLE: return u"Double";
    case HQ_TV_STRING: return u"String";
    case HQ_TV_BOOLEAN: return u"Boolean";
    case HQ_TV_DICTIONARY: return u"Dictionary";
    case HQ_TV_UUID: return u"UUID";
    default: return nullptr;
  }
}

}  // namespace hq
