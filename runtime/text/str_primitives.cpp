/*
 * Measures, copies and changes the case of text through shared helpers, so the 8-bit and UTF-16
 * entries behave alike. The exported functions only pick the unit type or the letter range.
 */
#include "runtime/text/str_primitives.h"

namespace hq {

namespace {

template <typename Unit>
uint64_t lengthOf(const Unit* text) {
  if (!text) return 0;
  uint64_t n = 0;
  while (text[n]) ++n;
  return n;
}

template <typename Unit>
void copyText(const Unit* source, Unit* destination) {
  if (!destination) return;
  if (!source) {
    *destination = 0;
    return;
  }
  // The unit is copied before it is tested, so the NUL goes across too: "ab" writes three units.
  uint64_t i = 0;
  do destination[i] = source[i];
  while (source[i++]);
}

// Shifts only bytes within first..last: with delta -32, 'a' (97) becomes 'A' (65), while digits
// and non-ASCII bytes stay as they are.
void shiftRange(char* buffer, uint64_t length, char first, char last, int delta) {
  for (uint64_t i = 0; i < length; ++i)
    if (buffer[i] >= first && buffer[i] <= last) buffer[i] = static_cast<char>(buffer[i] + delta);
}

}  // namespace

uint64_t hqStrLen8(const char* text) { return lengthOf(text); }
uint64_t hqStrLen16(const char16_t* text) { return lengthOf(text); }
void hqStrCopy8(const char* source, char* destination) { copyText(source, destination); }
void hqStrCopy16(const char16_t* source, char16_t* destination) { copyText(source, destination); }
void hqAsciiUpper8(char* buffer, uint64_t length) { shiftRange(buffer, length, 'a', 'z', 'A' - 'a'); }
void hqAsciiLower8(char* buffer, uint64_t length) { shiftRange(buffer, length, 'A', 'Z', 'a' - 'A'); }

}  // namespace hq
