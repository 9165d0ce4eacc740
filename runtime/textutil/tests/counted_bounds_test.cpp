// Counted routines on texts that end exactly at their count, on the heap with no terminator: a
// read or write one unit past the count is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/textutil/text_edit.h"
#include "runtime/textutil/text_search.h"
#include "runtime/textutil/text_trim.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

std::vector<char16_t> exact(const std::u16string& s) { return {s.begin(), s.end()}; }

TEST(CountedBounds, NoRoutineLooksPastItsCount) {
  const std::u16string samples[] = {u"", u"a", u"ab ", u"  ", u"KEY", u"\"q\"", u"x\u2028"};
  for (const std::u16string& sample : samples) {
    SCOPED_TRACE(testing::PrintToString(sample));
    std::vector<char16_t> t = exact(sample), u = exact(sample + u"  ");
    const int64_t n = static_cast<int64_t>(t.size());
    hqStrFindStr16(t.data(), n, u.data(), static_cast<int64_t>(u.size()));
    hqStrFindStr16(u.data(), static_cast<int64_t>(u.size()), t.data(), n);
    hqStrFindAny16(t.data(), n, u.data(), static_cast<int64_t>(u.size()));
    hqStrFind16(t.data(), n, u'\0');
    hqStrSkip16(t.data(), n, u' ');
    hqStrTrimRight16(t.data(), t.size(), 1);
    hqStrTrimRight16(t.data(), t.size(), HQ_TRIM_SEPARATORS);
    EXPECT_EQ(hqStrCollate16(t.data(), t.size(), u.data(), u.size()), 0);
    EXPECT_EQ(hqStrCollate16(u.data(), u.size(), t.data(), t.size()), 0);
    EXPECT_EQ(hqStrEqualNoCase16(t.data(), t.size(), t.data(), t.size()), 1);
    EXPECT_EQ(hqStrEqualNoCaseNls16(t.data(), t.size(), t.data(), t.size()), 1);
    hqStrLower16(t.data(), t.size());
    hqStrUpper16(t.data(), t.size());
    hqStrFoldLowest16(t.data(), t.size());
    hqStrFoldHighest16(t.data(), t.size());
    hqStrTranslate16(t.data(), t.size(), u"b", u"a", 1);
    EXPECT_LE(hqStrUnquote16(t.data(), t.size()), t.size());
  }
}

}  // namespace
}  // namespace hq
