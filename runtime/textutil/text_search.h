// Searches and comparisons of counted UTF-16 text. Lengths are signed; -1 means "none".
#pragma once

#include <cstdint>

namespace hq {

// Index of the first unit that is in the set; -1 when none, when a pointer is null or when a
// length is below 1.
int64_t hqStrFindAny16(const char16_t* text, int64_t length, const char16_t* set, int64_t setLength);
// Index of the first occurrence of the needle; 0 for an empty needle (even in an empty text); -1
// when none or when the text is empty.
int64_t hqStrFindStr16(const char16_t* text, int64_t length, const char16_t* needle,
                       int64_t needleLength);
// Index of the first unit equal to the given one; -1 when none, for a null text or a length below 1.
int64_t hqStrFind16(const char16_t* text, int64_t length, char16_t unit);
// Index of the first unit not equal to the given one; -1 when all are; 0 for a null or empty text.
int64_t hqStrSkip16(const char16_t* text, int64_t length, char16_t unit);
// 1 when the counts are equal and every unit is equal.
int hqStrEqual16(const char16_t* a, uint64_t aCount, const char16_t* b, uint64_t bCount);

}  // namespace hq
