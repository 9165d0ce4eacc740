// Decimal numbers in UTF-16 text.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

// Leading blanks (0x20), an optional "+" or "-", then decimal digits up to the first other unit;
// 0 when no digit follows. The value wraps modulo 2^64 without notice: callers that take a
// bounded value (a port, an octet) check its range themselves.
int64_t hqStrToInt16(const char16_t* text);

// The decimal text of the value from the kernel's number converter, without a NUL; HQ_E_NO_NLS
// (nothing touched) without a national-language service. The Ex form is the one for fixed fields
// such as 5-unit port numbers.
Status hqNumToText16(uint32_t value, char16_t* buffer, uint64_t capacity, uint64_t* outLength);
Status hqNumToText16Ex(uint32_t value, char16_t* buffer, uint64_t capacity, uint64_t* outLength);

}  // namespace hq
