// Version texts: what is read, and the text written for a version.
#include "runtime/rux/version_text.h"

#include <gtest/gtest.h>

#include <string>

namespace hq {
namespace {

TEST(VersionText, DottedTextsAreReadAndWrittenInFull) {
  struct Case {
    std::u16string text;
    uint32_t number;
    std::u16string written;
  };
  // The last case gives 4000 * 1000000 + 0 * 1000 + 7 = 4000000007, which needs the full unsigned
  // 32-bit range.
  for (const Case& each : {Case{u"1", 1000000, u"1.0.0"}, Case{u"1.0", 1000000, u"1.0.0"},
                           Case{u"1.999.999", 1999999, u"1.999.999"}, Case{u"2.1", 2001000, u"2.1.0"},
                           Case{u"4000.0.7", 4000000007u, u"4000.0.7"}}) {
    SCOPED_TRACE(std::string(each.text.begin(), each.text.end()));
    uint32_t number = 0;
    ASSERT_TRUE(hqVersionParse(each.text.data(), each.text.size(), &number));
    EXPECT_EQ(number, each.number);
    EXPECT_EQ(hqVersionText(number), each.written);
  }
}

TEST(VersionText, OtherTextsAreNoVersion) {
  // A dot needs a digit before it and a digit after it, a third dot is refused, and 1000 and 4001
  // are one past their part's limit.
  for (std::u16string text : {u"", u".1", u"1.", u"1..2", u"1.2.3.4", u"v1", u"1.1000", u"4001"}) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // The preset 7 shows that a refused text leaves the output untouched.
    uint32_t number = 7;
    EXPECT_FALSE(hqVersionParse(text.data(), text.size(), &number));
    EXPECT_EQ(number, 7u);
  }
}

}  // namespace
}  // namespace hq
