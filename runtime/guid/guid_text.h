// The 36-unit text form of a GUID, without braces and without a terminator:
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, the three fields as numbers (most significant digit
// first), then bytes 8 to 15 in memory order.
#pragma once

#include <cstdint>

#include "hq/guid.h"
#include "hq/status.h"

namespace hq {

inline constexpr uint64_t kGuidTextLength = 36;

// Writes exactly 36 units with upper-case digits; no NUL. Returns 0.
Status hqGuidToText16(const Guid* guid, char16_t* text);

// Reads exactly 36 units: the caller must supply that many (a shorter text is not detected).
// Either case is accepted; the dash positions (8, 13, 18, 23) are not examined. The first unit
// that is not a hexadecimal digit gives HQ_E_INVALID_ARG: a failing 32-bit or 16-bit field is set
// to 0, a failing byte keeps its good first digit in its upper half (a bad first digit leaves the
// byte as it was), fields before it keep their values and fields after it are not written.
Status hqGuidFromText16(const char16_t* text, Guid* guid);

}  // namespace hq
