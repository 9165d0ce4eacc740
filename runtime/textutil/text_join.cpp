/*
 * Joins texts by copying them one after another until the room is used up, then finishes with
 * blanks or a NUL depending on the sign of n. The variadic form only wraps the va_list form.
 */
#include "runtime/textutil/text_join.h"

#include <algorithm>

#include "runtime/text/mem_primitives.h"

namespace hq {

uint64_t hqStrJoinV16(char16_t* destination, int64_t n, char16_t separator, uint64_t count,
                      va_list pairs) {
  // Adding 1 before negating avoids overflow for the lowest int64_t; n = -4 gives 3, leaving a
  // unit for the NUL.
  const uint64_t capacity = n >= 0 ? static_cast<uint64_t>(n) : static_cast<uint64_t>(-(n + 1));
  uint64_t written = 0;
  for (uint64_t i = 0; i < count && written < capacity; ++i) {
    const char16_t* text = va_arg(pairs, const char16_t*);
    uint64_t length = va_arg(pairs, uint64_t);
    if (i > 0 && separator != HQ_JOIN_NO_SEPARATOR) {
      destination[written++] = separator;
      if (written == capacity) break;
    }
    // A text that does not fit is cut, not refused.
    uint64_t take = std::min(length, capacity - written);
    hqMemCopy(text, destination + written, take * sizeof(char16_t));
    written += take;
  }
  if (n >= 0) hqMemFill16(destination + written, u' ', capacity - written);
  else destination[written] = 0;
  return written;
}

uint64_t hqStrJoin16(char16_t* destination, int64_t n, char16_t separator, uint64_t count, ...) {
  va_list pairs;
  va_start(pairs, count);
  uint64_t written = hqStrJoinV16(destination, n, separator, count, pairs);
  va_end(pairs);
  return written;
}

}  // namespace hq
