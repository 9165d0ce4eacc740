// Names are indexed under their caseless hash and then compared caselessly: two texts the
// comparison finds equal must never land in different buckets, for any unit of the table.
#include <gtest/gtest.h>

#include <string>

#include "runtime/unicode/case_map.h"
#include "runtime/unicode/tests/no_service.h"

namespace hq {
namespace {

uint32_t hash(const std::u16string& text) { return hqStrHashNoCase16(text.data(), text.size()); }

TEST_F(NoService, CaselessEqualTextsHashAlike) {
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const std::u16string text = u"a" + std::u16string(1, char16_t(unit)) + u"z";
    std::u16string lowered = text, uppered = text;
    hqStrLower16(lowered.data(), lowered.size());
    hqStrUpper16(uppered.data(), uppered.size());
    for (const std::u16string& other : {lowered, uppered})
      if (hqStrEqualNoCase16(text.data(), text.size(), other.data(), other.size())) {
        ASSERT_EQ(hash(text), hash(other)) << std::hex << unit;
      }
  }
}

TEST_F(NoService, CaselessHashTellsNamesApart) {
  EXPECT_EQ(hash(u"Server1"), hash(u"SERVER1"));
  EXPECT_NE(hash(u"server1"), hash(u"server2"));
  EXPECT_NE(hash(u"server1"), hash(u"server10"));
  EXPECT_NE(hash(u"ab"), hash(u"ba"));
  EXPECT_NE(hash(u""), hash(std::u16string(1, u'\0')));
}

}  // namespace
}  // namespace hq
