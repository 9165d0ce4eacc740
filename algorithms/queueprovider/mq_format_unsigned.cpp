/*
 * Turns a number into digits in two passes: one counts them, the other fills the buffer from its
 * end.
 */
#include "algorithms/queueprovider/mq_format_unsigned.h"

namespace hq {

Status mqtsFormatUnsigned(uint64_t value, uint32_t radix, bool upperCase, char16_t* buffer,
                          uint64_t capacity, uint64_t* count) {
  if (radix < 2) radix = 10;
  if (radix > 16) radix = 16;
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  // Starting at 1 gives zero its one digit; 255 in radix 16 leaves 15, then 0, so 2.
  uint64_t length = 1;
  for (uint64_t rest = value / radix; rest; rest /= radix) ++length;
  if (count) *count = length;
  if (capacity < length) return HQ_E_BUFFER_SHORT;
  for (uint64_t at = length; at-- > 0; value /= radix) buffer[at] = char16_t(digits[value % radix]);
  return HQ_OK;
}

}  // namespace hq
