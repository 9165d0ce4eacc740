// The kernel's formatter: a UTF-16 printf of our own with the conventions the modules assume.
//   %s UTF-16 (NUL-terminated), %hs 8-bit (UTF-8), %.*s int length + UTF-16 pointer, %*.*s and %*s,
//   %d i32, %u and %lu u32, %llu %llx u64, %x %X, widths and zero padding (%8.8x), %p, %f, %c (an int printed
//   as one UTF-16 unit), %%.
// Never writes past cap units; a result that does not fit gives HQ_E_BUFFER_TOO_SMALL with
// *outLen the units needed. An unknown directive gives HQ_E_BAD_FORMAT. The output is
// NUL-terminated when room is left for the terminator; *outLen never counts it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hq/status.h"

namespace hq {

Status wideFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                   uint64_t* outLen, va_list args);

}  // namespace hq
