// NUL-terminated text primitives and ASCII case changes for 8-bit and UTF-16 text.
// hqStrCopy8/16 are unbounded (the destination must hold the source and its NUL) and take the
// source first: use them only on the system's own texts, never on outside input.
#pragma once

#include <cstdint>

namespace hq {

uint64_t hqStrLen8(const char* text);
uint64_t hqStrLen16(const char16_t* text);
void hqStrCopy8(const char* source, char* destination);
void hqStrCopy16(const char16_t* source, char16_t* destination);
void hqAsciiUpper8(char* buffer, uint64_t length);
void hqAsciiLower8(char* buffer, uint64_t length);

}  // namespace hq
