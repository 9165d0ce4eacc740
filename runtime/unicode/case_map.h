// Case changes and caseless comparison of counted UTF-16 text. Keywords, names and commands are
// matched with hqStrEqualNoCase16 and hqStrCollate16, which use only the built-in case table so
// that a match never depends on the kernel's national-language service.
#pragma once

#include <cstdint>

namespace hq {

// In place; with a national-language service, units above 127 are changed by the service.
void hqStrLower16(char16_t* buffer, uint64_t count);
void hqStrUpper16(char16_t* buffer, uint64_t count);

// 1 when the counts are equal and every unit pair is equal after the built-in lower-case mapping.
int hqStrEqualNoCase16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount);
// A hash of the text after the same built-in lower-case mapping: texts hqStrEqualNoCase16 finds
// equal hash alike, so names can be indexed under it.
uint32_t hqStrHashNoCase16(const char16_t* text, uint64_t count);
// The same after hqStrLower16 (asks the service for units above 127).
int hqStrEqualNoCaseNls16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount);

// Blank-padded comparison: -2 or 2 when the texts differ without regard to case (a lower, b
// lower), -1 or 1 when they differ only in case (by the first differing raw unit), 0 when equal.
// A longer text whose tail is all blanks compares as the shorter one.
int hqStrCollate16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount);

// Every unit becomes the lowest (highest) unit of its case-equivalence class.
void hqStrFoldLowest16(char16_t* buffer, uint64_t count);
void hqStrFoldHighest16(char16_t* buffer, uint64_t count);

}  // namespace hq
