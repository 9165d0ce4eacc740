// Joining counted UTF-16 texts into a bounded destination.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace hq {

// A separator of 0xFFFF joins the texts with nothing between them.
inline constexpr char16_t HQ_JOIN_NO_SEPARATOR = 0xFFFF;

// Joins count texts, given as count pairs (const char16_t* text, uint64_t length), with the
// separator between them. n >= 0: the destination holds n units and what the texts leave is
// filled with blanks (no terminator). n < 0: the destination holds -n units, at most -n-1 of
// them text and separators, and a NUL follows the last unit written. Separators count against the
// room; a separator that takes the last unit ends the joining. Returns the units written,
// separators included, blank fill and NUL excluded.
uint64_t hqStrJoin16(char16_t* destination, int64_t n, char16_t separator, uint64_t count, ...);
uint64_t hqStrJoinV16(char16_t* destination, int64_t n, char16_t separator, uint64_t count,
                      va_list pairs);

}  // namespace hq
