// Conversions at the kernel's edges: 8-bit names from the operating system and object names, UTF-16
// everywhere else.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq {

// Unpaired surrogates become U+FFFD: the result is always valid UTF-8.
std::string utf16ToUtf8(const char16_t* text, size_t length);
void appendUtf16AsUtf8(std::string& out, const char16_t* text, size_t length);
// Malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Formats a wide printf format into out, growing the buffer as the formatter asks.
Status formatToString(const char16_t* fmt, uint32_t fmtLen, std::u16string& out, va_list args);

}  // namespace hq
