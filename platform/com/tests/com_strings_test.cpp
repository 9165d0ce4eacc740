/*
 * Checks the COM string functions: where the byte count sits, how null and embedded zeros are
 * treated, which lengths are refused, and how UTF-16 becomes UTF-8.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hq/com/com_strings.h"

namespace hq::com {
namespace {

TEST(ComStringsTest, LaidOutLikeARuntimeString) {
  ComString text(std::u16string_view(u"a\0b", 3));
  BSTR units = text.get();
  // The header ends where the units begin, so one RuxString back from the BSTR is its start.
  const auto* asRuntime = reinterpret_cast<const RuxString*>(units) - 1;
  EXPECT_EQ(asRuntime->byteCount, 6u);
  EXPECT_EQ(asRuntime->text(), units);
  EXPECT_EQ(SysStringLen(units), 3u);
  EXPECT_EQ(SysStringByteLen(units), 6u);
  EXPECT_EQ(units[1], u'\0');
  EXPECT_EQ(units[3], u'\0');
}

TEST(ComStringsTest, NullIsTheEmptyString) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  EXPECT_EQ(comStringUtf8(nullptr), "");

  BSTR zeros = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeros, nullptr);
  // Reads three units from a string of two, which checks the terminator as well.
  EXPECT_EQ(std::u16string(zeros, 3), std::u16string(3, u'\0'));
  SysFreeString(zeros);
}

TEST(ComStringsTest, RefusesACountPastTheByteWord) {
  // 0x80000000 units of 2 bytes make 2^32 bytes, one more than a 32-bit count can hold.
  EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(u"x", UINT32_MAX), nullptr);
}

TEST(ComStringsTest, Utf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  // Each lone surrogate becomes U+FFFD, the bytes ef bf bd. A low one before a high one is no
  // pair, so it gives two.
  const Case cases[] = {
      {u"plain", "plain"},
      {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"a\xD800" u"b", "a\xef\xbf\xbd" "b"},
      {u"\xDC00\xD800", "\xef\xbf\xbd\xef\xbf\xbd"},
      {u"end\xD83D", "end\xef\xbf\xbd"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    ComString text(c.text);
    EXPECT_EQ(comStringUtf8(text.get()), c.utf8);
  }
}

}  // namespace
}  // namespace hq::com
