/*
 * Converts between dotted version texts and one packed number, in which the minor and patch parts
 * take three decimal digits each: "1.2.3" is 1002003.
 */
#include "runtime/rux/version_text.h"

namespace hq {
namespace {

constexpr uint32_t kMinorUnit = 1000;
// The packed number of the largest major version still fits in 32 bits.
constexpr uint64_t kLargestMajor = 4000;
constexpr uint64_t kLargestPart = 999;

}  // namespace

bool hqVersionParse(const char16_t* text, uint64_t length, uint32_t* number) {
  if (!text) return false;
  uint64_t parts[3] = {};
  int part = 0;
  bool digit = false;
  for (uint64_t i = 0; i < length; ++i) {
    const char16_t unit = text[i];
    // A dot counts only after a digit, and at most twice.
    if (unit == u'.' && digit && part < 2) {
      ++part;
      digit = false;
    } else if (unit >= u'0' && unit <= u'9') {
      parts[part] = parts[part] * 10 + (unit - u'0');
      // Checked at each digit, so a long run of digits stops at 40009 at most and cannot overflow.
      if (parts[part] > (part == 0 ? kLargestMajor : kLargestPart)) return false;
      digit = true;
    } else {
      return false;
    }
  }
  // Refuses an empty text and a trailing dot.
  if (!digit) return false;
  *number = static_cast<uint32_t>(parts[0] * HQ_VERSION_MAJOR + parts[1] * kMinorUnit + parts[2]);
  return true;
}

std::u16string hqVersionText(uint32_t number) {
  std::u16string text;
  for (char unit : std::to_string(number / HQ_VERSION_MAJOR) + "." + std::to_string(number / kMinorUnit % 1000) +
                       "." + std::to_string(number % kMinorUnit))
    text += static_cast<char16_t>(unit);
  return text;
}

}  // namespace hq
