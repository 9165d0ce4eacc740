/*
 * Converts in both directions between numbers and UTF-16 text. Reading is done here, unit by unit;
 * writing is handed to the number converter of the current language service, and both public
 * writers go through one helper that differs only in the converter method it calls.
 */
#include "runtime/textutil/text_number.h"

#include "runtime/unicode/nls_link.h"

namespace hq {

namespace {

constexpr uint32_t kPlainNumberOption = 0x40000;

enum class Entry { kFormat, kFormatWithOption };

Status convert(Entry entry, uint32_t value, char16_t* buffer, uint64_t capacity,
               uint64_t* outLength) {
  NlsService* nls = currentNls();
  NumberConverter* converter = nls ? nls->numberConverter() : nullptr;
  if (!converter) return HQ_E_NO_NLS;
  uint64_t length = 0;
  Status status = entry == Entry::kFormat
                      ? converter->format(value, 0, 1, 0, buffer, capacity, &length)
                      : converter->formatWithOption(value, 0, 1, kPlainNumberOption, buffer,
                                                    capacity, &length);
  // Stored even when the status is a failure, so a caller can learn the length the converter
  // reported.
  if (outLength) *outLength = length;
  return status;
}

}  // namespace

int64_t hqStrToInt16(const char16_t* text) {
  if (!text) return 0;
  while (*text == u' ') ++text;
  bool negative = *text == u'-';
  if (*text == u'+' || *text == u'-') ++text;
  uint64_t value = 0;  // unsigned: the documented wrap is defined behaviour
  for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + (*text - u'0');
  // Negating while still unsigned keeps the lowest value defined: for "-9223372036854775808" the
  // digits give 2^63, 0 - 2^63 is 2^63 again, and the cast yields INT64_MIN.
  return static_cast<int64_t>(negative ? 0 - value : value);
}

Status hqNumToText16(uint32_t value, char16_t* buffer, uint64_t capacity, uint64_t* outLength) {
  return convert(Entry::kFormat, value, buffer, capacity, outLength);
}

Status hqNumToText16Ex(uint32_t value, char16_t* buffer, uint64_t capacity, uint64_t* outLength) {
  return convert(Entry::kFormatWithOption, value, buffer, capacity, outLength);
}

}  // namespace hq
