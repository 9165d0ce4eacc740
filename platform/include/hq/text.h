// Counted UTF-16 text as it crosses every interface: a pointer and a length in units.
#pragma once

#include <cstdint>

namespace hq {

// Unit count of a NUL-terminated UTF-16 literal; the interfaces take counts, never terminators.
constexpr uint32_t textLength(const char16_t* text) {
  uint32_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

}  // namespace hq
