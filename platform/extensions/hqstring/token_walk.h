// The option-string walk behind hqstring's tokenNext, kept free of objects so that it can be
// fuzzed on its own.
#pragma once

#include <cstdint>

namespace hq {

struct TokenSpan {
  uint64_t start;
  uint64_t length;
};

// Finds the next piece of text at or after *position that follows an introducer (a unit of
// delimiters at the start of the text or after a blank); a run of introducers counts as one.
// The piece ends where the next introducer begins (the blank before it stays in the piece).
// Returns false when no piece is left; *position then equals length.
bool tokenWalkNext(const char16_t* text, uint64_t length, const char16_t* delimiters,
                   uint64_t delimiterCount, uint64_t* position, TokenSpan* piece);

}  // namespace hq
