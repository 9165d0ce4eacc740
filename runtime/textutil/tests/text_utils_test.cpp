/*
 * Table-driven checks of the counted UTF-16 helpers: joining, searching, trimming, translating,
 * unquoting and reading integers. The tables concentrate on boundaries such as empty texts, exact
 * fits and null pointers. Tests of routines that write put guard units behind the usable room, so
 * an overrun shows up as a changed guard and not only as a wrong result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/textutil/text_edit.h"
#include "runtime/textutil/text_join.h"
#include "runtime/textutil/text_number.h"
#include "runtime/textutil/text_search.h"
#include "runtime/textutil/text_trim.h"

namespace hq {
namespace {

// A unit that no sample text contains, so a guard that was overwritten cannot look intact.
constexpr char16_t kGuard = 0xBEEF;

// A destination with guard units after its room, so that a write past it shows.
struct Guarded {
  // Four extra units are allocated, but only room is told to the routine under test; guardsIntact
  // then looks at the units from index room on.
  explicit Guarded(size_t room) : units(room + 4, kGuard), room(room) {}
  bool guardsIntact() const {
    for (size_t i = room; i < units.size(); ++i)
      if (units[i] != kGuard) return false;
    return true;
  }
  std::vector<char16_t> units;
  size_t room;
};

TEST(StrJoin, FixedWidthAndTerminatedCapacities) {
  struct Case {
    int64_t n;
    char16_t separator;
    std::vector<std::u16string> texts;
    uint64_t written;
    std::u16string stored;  // the destination's first max(n, -n) units
  };
  // For n = -4 with "ab" and "cd", one of the four units is kept for the NUL, leaving three: "ab"
  // takes two, the comma takes the third, joining stops, and the NUL lands in the fourth. For n =
  // -1 no text fits and the single unit holds the NUL.
  const Case cases[] = {
      {10, HQ_JOIN_NO_SEPARATOR, {u"abc"}, 3, u"abc       "},
      {-4, u',', {u"ab", u"cd"}, 3, std::u16string(u"ab,\0", 4)},
      {-6, u',', {u"ab", u"cd"}, 5, std::u16string(u"ab,cd\0", 6)},
      {5, u',', {u"ab", u"cd"}, 5, u"ab,cd"},
      {4, u',', {u"ab", u"cd"}, 4, u"ab,c"},
      {3, u',', {u"ab", u"cd", u"ef"}, 3, u"ab,"},  // separator takes the last unit: stop
      {6, HQ_JOIN_NO_SEPARATOR, {u"ab", u"", u"cd"}, 4, u"abcd  "},
      {6, u'-', {u"", u""}, 1, u"-     "},
      {0, u',', {u"ab"}, 0, u""},
      {-1, u',', {u"ab"}, 0, std::u16string(1, u'\0')},
      {-3, HQ_JOIN_NO_SEPARATOR, {u"abcdef"}, 2, std::u16string(u"ab\0", 3)},
      {4, u',', {}, 0, u"    "},
  };
  for (const Case& c : cases) {
    // The sign of n only selects blank fill or a terminator; the destination has the absolute
    // value of n in units either way.
    size_t room = static_cast<size_t>(c.n >= 0 ? c.n : -c.n);
    Guarded dst(room);
    const auto& t = c.texts;
    uint64_t written = 0;
    // The number of arguments in a variadic call is fixed when it is compiled, so each number of
    // texts needs its own call. The lengths are cast to uint64_t because the callee reads them
    // back as exactly that type.
    switch (t.size()) {
      case 0: written = hqStrJoin16(dst.units.data(), c.n, c.separator, 0); break;
      case 1:
        written = hqStrJoin16(dst.units.data(), c.n, c.separator, 1, t[0].data(),
                              uint64_t(t[0].size()));
        break;
      case 2:
        written = hqStrJoin16(dst.units.data(), c.n, c.separator, 2, t[0].data(),
                              uint64_t(t[0].size()), t[1].data(), uint64_t(t[1].size()));
        break;
      default:
        written = hqStrJoin16(dst.units.data(), c.n, c.separator, 3, t[0].data(),
                              uint64_t(t[0].size()), t[1].data(), uint64_t(t[1].size()),
                              t[2].data(), uint64_t(t[2].size()));
    }
    SCOPED_TRACE(testing::Message() << "n=" << c.n);
    EXPECT_EQ(written, c.written);
    // Compares the whole room and not just the written units, so blank fill and the NUL are
    // checked too.
    EXPECT_EQ(std::u16string(dst.units.data(), room), c.stored);
    EXPECT_TRUE(dst.guardsIntact());
  }
}

TEST(StrSearch, FindSkipAndEqualEdges) {
  const std::u16string text = u"key = value";
  EXPECT_EQ(hqStrFindStr16(text.data(), text.size(), u"val", 3), 6);
  EXPECT_EQ(hqStrFindStr16(text.data(), text.size(), u"", 0), 0);
  EXPECT_EQ(hqStrFindStr16(u"", 0, u"", 0), 0);
  EXPECT_EQ(hqStrFindStr16(u"ab", 2, u"abc", 3), -1);
  // The first eight units are "key = va"; the match begins at 6 but would need units up to 10.
  EXPECT_EQ(hqStrFindStr16(text.data(), 8, u"value", 5), -1);  // beyond the length
  EXPECT_EQ(hqStrFindStr16(text.data(), text.size(), u"valuex", 6), -1);
  // The attempt at index 0 fails on its third unit, and the overlapping match at index 1 must
  // still be found.
  EXPECT_EQ(hqStrFindStr16(u"aaab", 4, u"aab", 3), 1);

  EXPECT_EQ(hqStrFindAny16(text.data(), text.size(), u"=v", 2), 4);
  EXPECT_EQ(hqStrFindAny16(text.data(), text.size(), u"xz", 2), -1);
  EXPECT_EQ(hqStrFindAny16(nullptr, 3, u"x", 1), -1);
  EXPECT_EQ(hqStrFindAny16(text.data(), 0, u"k", 1), -1);
  EXPECT_EQ(hqStrFindAny16(text.data(), text.size(), u"k", 0), -1);

  EXPECT_EQ(hqStrFind16(text.data(), text.size(), u'='), 4);
  EXPECT_EQ(hqStrFind16(text.data(), 4, u'='), -1);
  EXPECT_EQ(hqStrFind16(nullptr, 4, u'='), -1);
  EXPECT_EQ(hqStrFind16(text.data(), -1, u'k'), -1);

  EXPECT_EQ(hqStrSkip16(u"", 0, u' '), 0);
  EXPECT_EQ(hqStrSkip16(nullptr, 5, u' '), 0);
  // A text made up wholly of the skipped unit gives -1, while an empty or null one gives 0, so
  // callers can tell these apart.
  EXPECT_EQ(hqStrSkip16(u"   ", 3, u' '), -1);
  EXPECT_EQ(hqStrSkip16(u"  x", 3, u' '), 2);
  EXPECT_EQ(hqStrSkip16(u"  x", 2, u' '), -1);

  EXPECT_EQ(hqStrEqual16(u"abc", 3, u"abc", 3), 1);
  EXPECT_EQ(hqStrEqual16(u"abc", 3, u"ABC", 3), 0);
  EXPECT_EQ(hqStrEqual16(u"abc", 3, u"abc ", 4), 0);
  // With both counts zero no unit is read, so the null pointer does not matter.
  EXPECT_EQ(hqStrEqual16(nullptr, 0, u"x", 0), 1);
}

TEST(StrTrim, ModesChooseTheWhiteSpace) {
  struct Case {
    std::u16string text;
    int32_t mode;
    uint64_t want;
  };
  // Trimming stops at the first unit from the end that the mode does not accept: "ab\t " in blanks
  // mode loses its last blank and keeps the tab, giving 3. U+200B and U+180E are not white space
  // here. Modes 1 and 7 both reach the general white-space test.
  const Case cases[] = {
      {u"ab  ", HQ_TRIM_BLANKS, 2},           {u"ab\t ", HQ_TRIM_BLANKS, 3},
      {u"ab\u00A0\u3000 ", HQ_TRIM_SEPARATORS, 2}, {u"ab\t", HQ_TRIM_SEPARATORS, 3},
      {u"ab\u2028\u2029", HQ_TRIM_SEPARATORS, 2}, {u"ab\u200B", HQ_TRIM_SEPARATORS, 3},
      {u"ab\t\r\n \u0085", 1, 2},             {u"ab\u00A0", 7, 2},
      {u"ab\u180E", 1, 3},                    {u"   ", HQ_TRIM_BLANKS, 0},
      {u"", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hqStrTrimRight16(c.text.data(), c.text.size(), c.mode), c.want)
        << testing::PrintToString(c.text) << " mode " << c.mode;
  EXPECT_EQ(hqStrTrimBlanks16(u"x \t ", 4), 3u);
}

TEST(StrEdit, TranslateTakesTheToListFirst) {
  std::u16string text = u"a-b_c-";
  // Swapping the two lists would leave this text unchanged, because it holds no "." to replace.
  hqStrTranslate16(text.data(), text.size(), u"._", u"-_", 2);
  EXPECT_EQ(text, u"a.b_c.");
  std::u16string twice = u"xx";
  // Both entries match x; the first one gives 1, and 2 is never used.
  hqStrTranslate16(twice.data(), twice.size(), u"12", u"xx", 2);  // the first match wins
  EXPECT_EQ(twice, u"11");
}

TEST(StrEdit, Unquote) {
  struct Case {
    std::u16string in;
    uint64_t length;
    std::u16string out;  // the first `length` units, then the NUL when it was unquoted
  };
  const Case cases[] = {
      {u"\"abc\"", 3, u"abc"},
      {u"\"a\"\"b\"", 3, u"a\"b"},  // one doubled quote: the length falls by 3
      {u"'it''s'", 4, u"it's"},
      {u"\"\"", 0, u""},
      {u"\"\"\"\"", 1, u"\""},
      {u"\"a\"b\"", 3, u"a\"b"},  // a single quote inside stays
      {u"'a\"\"b'", 4, u"a\"\"b"},  // only the enclosing kind is collapsed
      {u"\"abc", 4, u"\"abc"},    // no closing quote: unchanged
      {u"\"abc'", 5, u"\"abc'"},
      {u"abc", 3, u"abc"},
      {u"\"", 1, u"\""},
      {u"", 0, u""},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buf(c.in.begin(), c.in.end());
    // The guard sits right behind the text, where a terminator written at the old length would
    // land.
    buf.push_back(kGuard);
    uint64_t length = hqStrUnquote16(buf.data(), c.in.size());
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(std::u16string(buf.data(), length), c.out);
    // Unquoting removes at least two units, so a changed length proves that it took place and that
    // a NUL must follow the result. An unquoted text gets no NUL.
    if (length != c.in.size()) {
      EXPECT_EQ(buf[length], 0);
    }
    EXPECT_EQ(buf.back(), kGuard);
  }
}

TEST(StrNumber, ToIntReadsLeadingDigitsAndWraps) {
  struct Case {
    const char16_t* text;
    int64_t want;
  };
  // Only the blank is skipped in front, so the tab in " \t5" ends the reading at 0. U+FF11 is a
  // full-width digit and does not count as one. 18446744073709551617 is 2^64 + 1 and wraps to 1;
  // 4294967297 is 2^32 + 1 and shows that the result is not cut to 32 bits.
  const Case cases[] = {
      {u"  -42x", -42}, {u"+", 0},   {u"12a", 12},  {u"", 0},       {u"-", 0},
      {u"+7", 7},       {u" \t5", 0}, {u"--3", 0},  {u"007", 7},    {u"\uFF11", 0},
      {u"9223372036854775807", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"18446744073709551617", 1},  // wraps modulo 2^64
      {u"4294967297", 4294967297},
      {nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hqStrToInt16(c.text), c.want)
        << testing::PrintToString(c.text ? std::u16string(c.text) : u"(null)");
}

}  // namespace
}  // namespace hq
