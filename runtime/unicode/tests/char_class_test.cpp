/*
 * Pins the data first and then the answers drawn from it. The table tests fix the range counts,
 * the order that the binary search in char_class.cpp depends on, and the category bits of the
 * ASCII records. The last test calls the public functions under the NoService fixture, since their
 * answers come from the range tables only while currentNls gives null.
 */
#include "runtime/unicode/char_class.h"

#include <gtest/gtest.h>

#include "runtime/unicode/unicode_tables.h"
#include "runtime/unicode/tests/no_service.h"

namespace hq {
namespace {

// The range counts of the Unicode 9.0 tables, and their shape: sorted, disjoint, not adjacent.
TEST(ClassTables, RangeCountsOfUnicode9) {
  struct Case {
    const char* name;
    // A reference, so the checks read the library's own table and not a copy.
    const RangeTable& table;
    uint32_t count;
  };
  // Print and graph have equal counts but different contents: U+E000 is graph and not print, while
  // a space is print and not graph.
  const Case cases[] = {
      {"digit", kDigitTable, 54}, {"lower", kLowerTable, 633}, {"upper", kUpperTable, 627},
      {"alpha", kAlphaTable, 571}, {"print", kPrintTable, 641}, {"xdigit", kXDigitTable, 58},
      {"punct", kPunctTable, 168}, {"graph", kGraphTable, 641}, {"cntrl", kCntrlTable, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table.count, c.count);
    for (uint32_t i = 0; i < c.table.count; ++i) {
      EXPECT_LE(c.table.ranges[i].first, c.table.ranges[i].last);
      // The first range has no predecessor, and i - 1 would wrap around for an unsigned 0.
      if (i > 0) {
        // The strict comparison also rejects ranges that merely touch: 30-39 followed by 3A-40
        // fails, because 3A is not below 3A.
        EXPECT_LT(c.table.ranges[i - 1].last + 1, c.table.ranges[i].first);
      }
    }
  }
}

TEST(ClassTables, AsciiRecords) {
  EXPECT_EQ(kAsciiClass[u'\t'].classMask, (1u << 12) | (1u << 11));  // Cc and Zp
  EXPECT_EQ(kAsciiClass[u'\r'].classMask, (1u << 12) | (1u << 11));
  EXPECT_EQ(kAsciiClass[0x1F].classMask, 1u << 12);
  // Bit 9 is in kMaskPrint (0x3ffe03ff) but not in kMaskGraph (0xfffe81ff), so the records class a
  // space as the range tables do: print, not graph.
  EXPECT_EQ(kAsciiClass[u' '].classMask, 1u << 9);
  // Bit 30 comes on top of the letter's case bit; A and f carry it, g does not.
  EXPECT_EQ(kAsciiClass[u'A'].classMask, (1u << 0) | (1u << 30));
  EXPECT_EQ(kAsciiClass[u'f'].classMask, (1u << 1) | (1u << 30));
  EXPECT_EQ(kAsciiClass[u'g'].classMask, 1u << 1);
  EXPECT_EQ(kAsciiClass[u'5'].classMask, 1u << 6);
  EXPECT_EQ(kAsciiClass[u'_'].classMask, 1u << 19);
  // kMaskPunct (0x3f80000) spans bits 19 to 25, so '_' at bit 19 counts as punctuation, while '$'
  // at 27 and '^' at 28 do not.
  EXPECT_EQ(kAsciiClass[u'$'].classMask, 1u << 27);
  EXPECT_EQ(kAsciiClass[u'^'].classMask, 1u << 28);
  EXPECT_EQ(kAsciiClass[u'a'].upper, uint32_t('A'));
  EXPECT_EQ(kAsciiClass[u'A'].lower, uint32_t('a'));
  // The records are indexed by the unit itself, so each must sit at its own code point.
  for (uint32_t c = 0; c < 128; ++c) EXPECT_EQ(kAsciiClass[c].codePoint, c);
}

TEST_F(NoService, ClassTestsFromTheBuiltInTables) {
  using Test = int (*)(char16_t);
  struct Case {
    const char* name;
    Test test;
    char16_t unit;
    int want;
  };
  // Many rows sit just outside a class: U+FF27 is the fullwidth G, one past the hex letters, and
  // U+200B follows the last unit of the 2000-200A blanks. U+0663 counts as digit, xdigit and alnum
  // alike, the last through the digit table, which hqCharIsAlnum16 searches after the alpha table.
  const Case cases[] = {
      {"space", hqCharIsSpace16, 0x00A0, 1},  {"space", hqCharIsSpace16, 0x180E, 0},
      {"space", hqCharIsSpace16, 0x3000, 1},  {"space", hqCharIsSpace16, 0xFEFF, 0},
      {"space", hqCharIsSpace16, 0x000B, 1},  {"space", hqCharIsSpace16, 0x200B, 0},
      {"print", hqCharIsPrint16, 0x2028, 1},  {"print", hqCharIsPrint16, 0xE000, 0},
      {"print", hqCharIsPrint16, u' ', 1},    {"print", hqCharIsPrint16, 0x0378, 0},
      {"graph", hqCharIsGraph16, 0xE000, 1},  {"graph", hqCharIsGraph16, u' ', 0},
      {"graph", hqCharIsGraph16, u'~', 1},    {"graph", hqCharIsGraph16, 0xD800, 0},
      {"xdigit", hqCharIsXDigit16, 0xFF21, 1}, {"xdigit", hqCharIsXDigit16, 0xFF27, 0},
      {"xdigit", hqCharIsXDigit16, u'f', 1},  {"xdigit", hqCharIsXDigit16, u'g', 0},
      {"xdigit", hqCharIsXDigit16, 0x0663, 1},  // Arabic-Indic three: Nd
      {"digit", hqCharIsDigit16, 0x0663, 1},  {"digit", hqCharIsDigit16, 0x00B2, 0},
      {"lower", hqCharIsLower16, 0x10D0, 0},  // Georgian was Lo in Unicode 9.0
      {"alpha", hqCharIsAlpha16, 0x10D0, 1},  {"lower", hqCharIsLower16, 0x00DF, 1},
      {"upper", hqCharIsUpper16, 0x1E9E, 1},  {"upper", hqCharIsUpper16, 0x01C5, 0},
      {"alpha", hqCharIsAlpha16, 0x01C5, 1},  {"alnum", hqCharIsAlnum16, 0x0663, 1},
      {"alnum", hqCharIsAlnum16, u'_', 0},    {"alpha", hqCharIsAlpha16, 0x4E00, 1},
      {"alpha", hqCharIsAlpha16, 0x9FD5, 1},  {"alpha", hqCharIsAlpha16, 0x9FD6, 0},  // 10.0
      {"punct", hqCharIsPunct16, 0x00BF, 1},  {"punct", hqCharIsPunct16, u'+', 0},
      {"cntrl", hqCharIsCntrl16, 0x2029, 1},  {"cntrl", hqCharIsCntrl16, 0x00AD, 1},
      {"cntrl", hqCharIsCntrl16, u' ', 0},    {"cntrl", hqCharIsCntrl16, 0x007F, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.test(c.unit), c.want) << c.name << " U+" << std::hex << int(c.unit);
}

}  // namespace
}  // namespace hq
