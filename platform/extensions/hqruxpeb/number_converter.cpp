/*
 * Converts between unsigned 32-bit numbers and decimal UTF-16 digits, refusing whatever does not
 * fit instead of cutting it short.
 */
#include "platform/extensions/hqruxpeb/number_converter.h"

#include <cstdint>

namespace hq {

Status ServerDecimalConverter::parse(const char16_t* text, uint32_t length, uint32_t,
                                     uint32_t* value) {
  if (!text || !value || length == 0) return HQ_E_INVALID_ARG;
  uint64_t number = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return HQ_E_INVALID_ARG;
    number = number * 10 + (text[i] - u'0');
    // Checking after each digit keeps the 64-bit sum from overflowing, however long the text is.
    if (number > UINT32_MAX) return HQ_E_INVALID_ARG;
  }
  *value = static_cast<uint32_t>(number);
  return HQ_OK;
}

Status ServerDecimalConverter::format(uint32_t value, char16_t* buffer, uint32_t capacity,
                                      uint32_t, uint32_t* length) {
  // Ten digits are enough for 4294967295. They are gathered lowest first and reversed when copied
  // out.
  char16_t digits[10];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value);
  // One unit more than the digits, for the terminator.
  if (!buffer || capacity < count + 1) return HQ_E_BUFFER_TOO_SMALL;
  for (uint32_t i = 0; i < count; ++i) buffer[i] = digits[count - 1 - i];
  buffer[count] = 0;
  if (length) *length = count;
  return HQ_OK;
}

}  // namespace hq
