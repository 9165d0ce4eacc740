/*
 * Measures text without its trailing white space. The text itself is not changed; the caller works
 * with the returned length, and the mode selects the test applied to the last unit.
 */
#include "runtime/textutil/text_trim.h"

#include "runtime/unicode/char_class.h"

namespace hq {

namespace {

bool isSeparator(char16_t unit) {
  return unit == 0x0020 || unit == 0x00A0 || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) ||
         unit == 0x2028 || unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

bool isTrimmed(char16_t unit, int32_t mode) {
  if (mode == HQ_TRIM_BLANKS) return unit == 0x20;
  if (mode == HQ_TRIM_SEPARATORS) return isSeparator(unit);
  return hqCharIsSpace16(unit) != 0;
}

}  // namespace

uint64_t hqStrTrimRight16(const char16_t* text, uint64_t length, int32_t mode) {
  while (length > 0 && isTrimmed(text[length - 1], mode)) --length;
  // Reaches 0 when every unit is trimmed; the loop checks length first, so index -1 is never read.
  return length;
}

uint64_t hqStrTrimBlanks16(const char16_t* text, uint64_t length) {
  return hqStrTrimRight16(text, length, HQ_TRIM_BLANKS);
}

}  // namespace hq
