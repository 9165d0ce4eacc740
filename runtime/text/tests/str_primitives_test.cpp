/*
 * Pins the edge behaviour of the terminated-string primitives: null and empty input, how far a
 * copy writes, and which units the ASCII case routines may change.
 */
#include "runtime/text/str_primitives.h"

#include <gtest/gtest.h>

#include <string>

namespace hq {
namespace {

TEST(StrPrimitives, LengthsOfNullAndEmptyAreZero) {
  EXPECT_EQ(hqStrLen8(nullptr), 0u);
  EXPECT_EQ(hqStrLen8(""), 0u);
  EXPECT_EQ(hqStrLen8("abc"), 3u);
  EXPECT_EQ(hqStrLen16(nullptr), 0u);
  EXPECT_EQ(hqStrLen16(u""), 0u);
  EXPECT_EQ(hqStrLen16(u"abcd"), 4u);
}

TEST(StrPrimitives, CopyStoresTheTerminatorAndEmptiesOnNullSource) {
  char dst[8] = "zzzzzzz";
  hqStrCopy8("ab", dst);
  EXPECT_STREQ(dst, "ab");
  EXPECT_EQ(dst[3], 'z');  // nothing written past the NUL
  hqStrCopy8(nullptr, dst);
  EXPECT_STREQ(dst, "");
  hqStrCopy8("ab", nullptr);  // does nothing

  char16_t wide[4] = {u'q', u'q', u'q', u'q'};
  hqStrCopy16(u"xy", wide);
  EXPECT_EQ(std::u16string(wide), u"xy");
  hqStrCopy16(nullptr, wide);
  EXPECT_EQ(wide[0], 0);
}

TEST(StrPrimitives, AsciiCaseChangesOnlyLetters) {
  // The characters @ [ ` { sit directly beside the ASCII letter ranges, so a range check that is
  // off by one would change one of them.
  std::string s = "aZ@[`{z\xE0";
  hqAsciiUpper8(s.data(), s.size());
  EXPECT_EQ(s, "AZ@[`{Z\xE0");
  // Six of the eight units are covered, so the Z at index 6 stays upper case.
  hqAsciiLower8(s.data(), s.size() - 2);  // the length bounds the change
  EXPECT_EQ(s, "az@[`{Z\xE0");
}

}  // namespace
}  // namespace hq
