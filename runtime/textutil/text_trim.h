// Lengths of counted UTF-16 text without its trailing white space.
#pragma once

#include <cstdint>

namespace hq {

// What counts as trailing white space for hqStrTrimRight16.
enum : int32_t {
  HQ_TRIM_BLANKS = 0,      // 0x20 only
  HQ_TRIM_SEPARATORS = 2,  // the space separators and the line and paragraph separators
  // any other mode: the white-space test hqCharIsSpace16
};

uint64_t hqStrTrimRight16(const char16_t* text, uint64_t length, int32_t mode);
uint64_t hqStrTrimBlanks16(const char16_t* text, uint64_t length);

}  // namespace hq
