// Digits of an unsigned number as UTF-16 text.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

// Writes value in the radix (below 2 counts as 10, above 16 as 16), most significant digit first,
// upper- or lower-case; *count gets the number of digits. HQ_E_BUFFER_SHORT, with nothing
// written, when capacity (in units) is smaller than the count.
Status mqtsFormatUnsigned(uint64_t value, uint32_t radix, bool upperCase, char16_t* buffer,
                          uint64_t capacity, uint64_t* count);

}  // namespace hq
