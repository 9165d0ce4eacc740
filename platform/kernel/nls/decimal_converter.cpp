/*
 * Both entry points ignore their option arguments and share one routine, which builds the digits
 * locally, reports their count, and copies them only if they fit.
 */
#include "platform/kernel/nls/decimal_converter.h"

#include <charconv>

namespace hq {

namespace {

Status writeDecimal(uint32_t value, char16_t* buf, uint64_t cap, uint64_t* outLen) {
  // The largest value, 4294967295, has exactly ten digits, so to_chars cannot run out of room and
  // ec needs no check.
  char digits[10];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  uint64_t length = static_cast<uint64_t>(end - digits);
  if (outLen) *outLen = length;
  if (!buf || length > cap) return HQ_E_BUFFER_TOO_SMALL;
  for (uint64_t i = 0; i < length; ++i) buf[i] = static_cast<char16_t>(digits[i]);
  return 0;
}

}  // namespace

Status DecimalConverter::formatWithOption(uint32_t value, uint32_t, uint32_t, uint32_t,
                                          char16_t* buf, uint64_t cap, uint64_t* outLen) {
  return writeDecimal(value, buf, cap, outLen);
}

Status DecimalConverter::format(uint32_t value, uint32_t, uint32_t, uint32_t, char16_t* buf,
                                uint64_t cap, uint64_t* outLen) {
  return writeDecimal(value, buf, cap, outLen);
}

}  // namespace hq
