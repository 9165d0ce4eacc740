// The built-in case table departs from Unicode on purpose, so its cases come from the system's own
// pair list, never from a Unicode library.
#include "runtime/unicode/case_map.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/unicode/tests/no_service.h"

namespace hq {
namespace {

// The parameter is a copy, so the in-place mapping leaves the caller's text as it was.
std::u16string lower(std::u16string s) {
  hqStrLower16(s.data(), s.size());
  return s;
}
std::u16string upper(std::u16string s) {
  hqStrUpper16(s.data(), s.size());
  return s;
}

// Each row maps one unit both ways, and the two directions need not undo each other: U+017F uppers
// to S, but S lowers to s.
TEST_F(NoService, BuiltInCaseMapping) {
  struct Case {
    char16_t unit, lower, upper;
  };
  // A row with the same unit three times has no case partner in the table. U+018E pairs with
  // U+0258 here, so U+01DD, its partner in Unicode, has to map to itself. The titlecase letter
  // U+01C5 is the one row where the unit differs from both of its results.
  const Case cases[] = {
      {u'S', u's', u'S'},          {0x017F, 0x017F, u'S'},      // long s: upper only
      {0x018E, 0x0258, 0x018E},    {0x0258, 0x0258, 0x018E},    // the system's own pairing
      {0x01DD, 0x01DD, 0x01DD},    {0x0189, 0x0189, 0x0189},    // left out of the table
      {0x0256, 0x0256, 0x0256},    {0x01A6, 0x01A6, 0x01A6},    {0x0280, 0x0280, 0x0280},
      {0x00B5, 0x00B5, 0x00B5},    {0x0130, 0x0130, 0x0130},    {0x0131, 0x0131, 0x0131},
      {0x03C2, 0x03C2, 0x03C2},    {0x0345, 0x0345, 0x0345},    {0x1E9B, 0x1E9B, 0x1E9B},
      {0x1FBE, 0x1FBE, 0x1FBE},    {0x10A0, 0x10D0, 0x10A0},    {0x10D0, 0x10D0, 0x10D0},
      {0x01C5, 0x01C6, 0x01C4},    {0x03D0, 0x03D0, 0x0392},    {0x03DA, 0x03DB, 0x03DA},
      {0x1F78, 0x1F78, 0x1FF8},    {0x1FF8, 0x1F78, 0x1FF8},    // irregular: pair lists
      {0x0253, 0x0253, 0x0181},    {0x0181, 0x0253, 0x0181},    {0x0178, 0x00FF, 0x0178},
      {0x00FF, 0x00FF, 0x0178},    {0x1F59, 0x1F51, 0x1F59},    {0x1F5A, 0x1F5A, 0x1F5A},
      {0x2160, 0x2170, 0x2160},    {0x24D0, 0x24D0, 0x24B6},    {0xFF3A, 0xFF5A, 0xFF3A},
      {0x0410, 0x0430, 0x0410},    {0x0401, 0x0451, 0x0401},    {0x0561, 0x0561, 0x0531},
      {0x1E95, 0x1E95, 0x1E94},    {0xFFFF, 0xFFFF, 0xFFFF},    {0x0000, 0x0000, 0x0000},
  };
  for (const Case& c : cases) {
    // The cast makes the unit print as a hexadecimal number instead of being treated as a
    // character.
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << int(c.unit));
    EXPECT_EQ(lower(std::u16string(1, c.unit))[0], c.lower);
    EXPECT_EQ(upper(std::u16string(1, c.unit))[0], c.upper);
  }
}

TEST_F(NoService, CaselessEquality) {
  struct Case {
    std::u16string a, b;
    int want;
  };
  // Equality looks at the lower-case mapping alone: U+017F and s differ although both upper to S.
  // There is no blank padding either, so "key " and "key" are unequal here, whereas hqStrCollate16
  // would give 0 for them.
  const Case cases[] = {
      {u"KEY", u"key", 1},         {u"key ", u"key", 0},          {u"", u"", 1},
      {u"\u0131", u"I", 0},        {u"\u00B5", u"\u03BC", 0},     {u"\u017F", u"s", 0},
      {u"\u0130", u"i", 0},        {u"\u018E", u"\u0258", 1},     {u"\u018E", u"\u01DD", 0},
      {u"\u1FF8", u"\u1F78", 1},   {u"Stra\u00DFE", u"STRA\u00DFe", 1},
      {u"ab", u"ac", 0},           {u"\u10A0", u"\u10D0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hqStrEqualNoCase16(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.want)
        << testing::PrintToString(c.a);
    // With no service lowerUnit falls back to builtinLower for every unit, so both functions must
    // give the same answer.
    EXPECT_EQ(hqStrEqualNoCaseNls16(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.want);
  }
}

TEST_F(NoService, LongTextsCompareWholly) {
  std::u16string a(600, u'x'), b(600, u'X');
  EXPECT_EQ(hqStrEqualNoCaseNls16(a.data(), a.size(), b.data(), b.size()), 1);
  // The difference sits in the last of the 600 units, so a comparison that stopped early would
  // still report equality.
  b[599] = u'y';
  EXPECT_EQ(hqStrEqualNoCaseNls16(a.data(), a.size(), b.data(), b.size()), 0);
}

// The collation never asks for the service, so this test does without the NoService fixture.
TEST(CaseCollate, BlankPaddedCaseSecondOrder) {
  struct Case {
    std::u16string a, b;
    int want;
  };
  // In "abc" against "ABC " the first raw difference, 0x61 above 0x41, gives 1, and the blank tail
  // leaves it standing. In "ab  x" against "AB" the tail holds an x, so the length result 2
  // replaces the case result 1.
  const Case cases[] = {
      {u"abc", u"ABC ", 1},  {u"ab", u"abc", -2},   {u"", u"  ", 0},     {u"  ", u"", 0},
      {u"", u"", 0},         {u"", u"a", -2},       {u"a", u"", 2},      {u"abc", u"abc", 0},
      {u"ABC", u"abc", -1},  {u"Abc", u"aBD", -2},  {u"aBc", u"Abd", -2}, {u"abd", u"ABC", 2},
      {u"Ab", u"aB  ", -1},  {u"ab  x", u"AB", 2},  {u"AB", u"ab  x", -2},
      {u"\u00E9", u"\u00C9", 1},  // by raw units: U+00E9 above U+00C9
      {u"\u00FF", u"\u0100", -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hqStrCollate16(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.want)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
}

// Any member of a class must lead to the same two ends: K, k and U+212A all give K as the lowest
// unit and U+212A as the highest.
TEST(CaseFold, LowestAndHighestOfTheClass) {
  struct Case {
    char16_t unit, lowest, highest;
  };
  const Case cases[] = {
      {u'k', u'K', 0x212A},      {u'K', u'K', 0x212A},      {0x212A, u'K', 0x212A},
      {0x0130, u'I', 0x0131},    {u'i', u'I', 0x0131},      {0x0131, u'I', 0x0131},
      {0x00DF, 0x00DF, 0x1E9E},  {0x03C2, 0x03A3, 0x03C3},  {u'7', u'7', u'7'},
      {0x00B5, 0x00B5, 0x03BC},  {0x10A0, 0x10A0, 0x2D00},  {0x10D0, 0x10D0, 0x10D0},
      // Letters whose full folding is longer than one unit join their partner by the simple
      // folding: the Greek capitals with prosgegrammeni, and the capital sharp s.
      {0x1F88, 0x1F80, 0x1F88},  {0x1F80, 0x1F80, 0x1F88},  {0x1FAF, 0x1FA7, 0x1FAF},
      {0x1FBC, 0x1FB3, 0x1FBC},  {0x1FC3, 0x1FC3, 0x1FCC},  {0x1FFC, 0x1FF3, 0x1FFC},
      {0x1E9E, 0x00DF, 0x1E9E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << int(c.unit));
    // The folds write in place, so each one gets its own copy of the unit.
    std::u16string lo(1, c.unit), hi(1, c.unit);
    hqStrFoldLowest16(lo.data(), 1);
    hqStrFoldHighest16(hi.data(), 1);
    EXPECT_EQ(lo[0], c.lowest);
    EXPECT_EQ(hi[0], c.highest);
  }
}

// Across the Greek Extended block the case table and the classes agree: a unit and its case
// partner always fold alike.
TEST_F(NoService, GreekCasePartnersShareTheirClass) {
  for (char16_t unit = 0x1F00; unit < 0x2000; ++unit) {
    // A unit without a partner maps to itself and passes trivially.
    char16_t partners[] = {lower(std::u16string(1, unit))[0], upper(std::u16string(1, unit))[0]};
    for (char16_t partner : partners) {
      char16_t a[] = {unit}, b[] = {partner};
      // Comparing the lowest units is enough: a unit belongs to one class, so two units with the
      // same lowest member share it.
      hqStrFoldLowest16(a, 1);
      hqStrFoldLowest16(b, 1);
      EXPECT_EQ(a[0], b[0]) << std::hex << "U+" << int(unit) << " and U+" << int(partner);
    }
  }
}

}  // namespace
}  // namespace hq
