/*
 * Checks the row lookup through a table of cases, then hqKeywordParse for an unknown name, a name
 * without a value and a name with one. All of them share kRows, whose order matters to the
 * expected indexes.
 */
#include "runtime/options/keyword_table.h"

#include <gtest/gtest.h>

#include <string>

namespace hq {
namespace {

// "Port" and "PORT" differ only in case but have different ids, which shows which of them a lookup
// chose. "ListenPort" shares id 1 with "Port" as its alias.
const KeywordRow kRows[] = {
    {u"Port", 4, 1, HQ_TV_INTEGER, 1, nullptr, 0},
    {u"Ports", 5, 2, HQ_TV_STRING, 1, nullptr, 0},
    {u"ListenPort", 10, 1, HQ_TV_INTEGER, 0, nullptr, 0},
    {u"PORT", 4, 3, HQ_TV_STRING, 1, nullptr, 0},
};

struct FindCase {
  int32_t count;
  uint32_t exactCase;
  const char16_t* name;
  int found;  // index into kRows, -1 for none
};

const FindCase kFindCases[] = {
    {4, 0, u"port", 0},        // the first caseless match wins
    {4, 1, u"PORT", 3},        // exact case skips "Port"
    {4, 1, u"port", -1},
    {4, 0, u"PORTS", 1},
    {4, 0, u"Por", -1},        // lengths are compared first
    {4, 0, u"listenport", 2},
    {0, 0, u"Port", -1},
    {-1, 0, u"Port", -1},
};

class KeywordFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(KeywordFind, FirstRowOfTheSameLengthAndName) {
  const FindCase& c = GetParam();
  std::u16string name = c.name;
  const KeywordRow* row = hqKeywordFind(kRows, c.count, c.exactCase, name.data(), name.size());
  // Comparing addresses rather than names tells the two rows spelled alike apart.
  EXPECT_EQ(row, c.found < 0 ? nullptr : &kRows[c.found]);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeywordFind, ::testing::ValuesIn(kFindCases));

TEST(KeywordParse, UnknownKeywordClearsTheIdAndKind) {
  uint32_t id = 9;
  TypedValue value{};
  value.kind = HQ_TV_STRING;
  // A count of 0 makes any name unknown. The id and kind start nonzero so that their clearing
  // shows.
  EXPECT_EQ(hqKeywordParse(nullptr, u"Port", 4, u"1", 2, kRows, 0, 0, &id, &value), HQ_E_OPT_UNKNOWN_KEYWORD);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(value.kind, 0u);
}

TEST(KeywordParse, WithoutAValueItIsANameToIdLookup) {
  uint32_t id = 0;
  TypedValue value{};
  value.kind = HQ_TV_STRING;
  value.subId = 5;
  value.textLength = 3;
  EXPECT_EQ(hqKeywordParse(nullptr, u"LISTENPORT", 10, nullptr, 0, kRows, 4, 0, &id, &value), HQ_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(value.kind, 0u);
  // Only the kind is reset; the other fields keep what the caller had in them.
  EXPECT_EQ(value.subId, 5u);
  EXPECT_EQ(value.textLength, 3u);
  // Without an out value the value text is ignored and the call still succeeds.
  EXPECT_EQ(hqKeywordParse(nullptr, u"Ports", 5, u"x", 2, kRows, 4, 0, &id, nullptr), HQ_OK);
  EXPECT_EQ(id, 2u);
}

TEST(KeywordParse, WithAValueItParsesByTheRow) {
  uint32_t id = 0;
  TypedValue value{};
  // The value's size is in bytes: 6 bytes are the 3 units checked below.
  EXPECT_EQ(hqKeywordParse(nullptr, u"ports", 5, u"a b", 6, kRows, 4, 0, &id, &value), HQ_OK);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(value.kind, HQ_TV_STRING);
  EXPECT_EQ(value.textLength, 3u);
}

}  // namespace
}  // namespace hq
