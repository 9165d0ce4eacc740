// The generated Unicode tables (see gen_tables.py): the built-in case table, the case-equivalence
// class table, the ASCII class records and the character-class range tables.
#pragma once

#include <cstdint>

namespace hq {

// A delta of the case table that marks an irregular unit, whose result is in the pair list.
inline constexpr int8_t kCaseIrregular = -128;

struct CasePair {
  uint16_t source;
  uint16_t result;
};

struct AsciiClassRecord {
  uint32_t codePoint;
  uint32_t classMask;  // one bit per general category; bit 30 marks the hexadecimal letters
  uint32_t upper;
  uint32_t lower;
};

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

struct RangeTable {
  const CodeRange* ranges;
  uint32_t count;
};

// Case table: one index entry per block of 128 units (negative: nothing in the block changes),
// shared by both directions; the pair lists end with a source of 0.
extern const int16_t kCaseBlockIndex[512];
extern const int8_t kCaseToUpper[];
extern const int8_t kCaseToLower[];
extern const CasePair kCaseUpperPairs[];
extern const CasePair kCaseLowerPairs[];

// Case-equivalence classes of the Basic Multilingual Plane: same lookup, 32-bit deltas to the
// lowest and to the highest unit of the class.
extern const int32_t kFoldBlockIndex[512];
extern const int32_t kFoldLowest[];
extern const int32_t kFoldHighest[];

extern const AsciiClassRecord kAsciiClass[128];

extern const RangeTable kDigitTable;
extern const RangeTable kLowerTable;
extern const RangeTable kUpperTable;
extern const RangeTable kAlphaTable;
extern const RangeTable kPrintTable;
extern const RangeTable kGraphTable;
extern const RangeTable kPunctTable;
extern const RangeTable kCntrlTable;
extern const RangeTable kXDigitTable;

}  // namespace hq
