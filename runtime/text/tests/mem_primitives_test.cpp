/*
 * Checks the memory primitives at their edges: empty and null input, matches just past the length,
 * overlapping moves and values with the high bit set. The tests share no state. Only the
 * duplication test needs a pool, which OnePool plays.
 */
#include "runtime/text/mem_primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hq/mem_pool.h"

namespace hq {
namespace {

TEST(MemPrimitives, AllEqualTreatsEmptyAsAllEqual) {
  const char16_t blanks[] = u"   x";
  EXPECT_EQ(hqMemAllEq16(u' ', blanks, 0), 1);
  EXPECT_EQ(hqMemAllEq16(u' ', blanks, 3), 1);
  EXPECT_EQ(hqMemAllEq16(u' ', blanks, 4), 0);
  // A null buffer is fine here because length 0 means it is not read.
  EXPECT_EQ(hqMemAllEq8(7, nullptr, 0), 1);
  const uint8_t bytes[] = {7, 7, 8};
  EXPECT_EQ(hqMemAllEq8(7, bytes, 2), 1);
  EXPECT_EQ(hqMemAllEq8(7, bytes, 3), 0);
}

TEST(MemPrimitives, CompareIsUnsignedAndSigned3Way) {
  struct Case {
    std::vector<uint8_t> a, b;
    int want;
  };
  // 0x80 and 200 would be negative as signed char, so a signed comparison would turn the results
  // of these rows around.
  const Case cases[] = {
      {{0x80}, {0x7F}, 1},        {{0x7F}, {0x80}, -1},       {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3}, {1, 2, 200}, -1}, {{}, {}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hqMemCompare8(c.a.data(), c.b.data(), c.a.size()), c.want);
  const char16_t hi[] = {0xFFFF}, lo[] = {0x0001};
  EXPECT_EQ(hqMemCompare16(hi, lo, 1), 1);
  EXPECT_EQ(hqMemCompare16(lo, hi, 1), -1);
}

TEST(MemPrimitives, FindAndSkipHonourTheLength) {
  // 1000 bytes make 62 blocks of 16 and a tail of 8 from index 992, so a match at 997 also tests a
  // search that works in blocks.
  std::vector<uint8_t> buf(1000, 'a');
  buf[997] = 'b';  // in the last partial 16-byte block
  EXPECT_EQ(hqMemFind8(buf.data(), buf.size(), 'b'), 997);
  EXPECT_EQ(hqMemFind8(buf.data(), 997, 'b'), -1);  // only match lies beyond the length
  EXPECT_EQ(hqMemFind8(nullptr, 10, 'b'), -1);
  EXPECT_EQ(hqMemFind8(buf.data(), 0, 'a'), -1);
  EXPECT_EQ(hqMemSkip8(buf.data(), buf.size(), 'a'), 997);
  EXPECT_EQ(hqMemSkip8(buf.data(), 997, 'a'), -1);
  EXPECT_EQ(hqMemSkip8(nullptr, 3, 'a'), -1);
  const char16_t units[] = u"  x";
  EXPECT_EQ(hqMemSkip16(units, 3, u' '), 2);
  EXPECT_EQ(hqMemSkip16(units, 2, u' '), -1);
  EXPECT_EQ(hqMemSkip16(units, 0, u' '), -1);
}

TEST(MemPrimitives, MoveHandlesOverlapBothWays) {
  char up[] = "abcdef";
  // A plain forward byte loop would overwrite its own source here and give "aaaaaa".
  hqMemMove(up, up + 1, 5);  // destination one above the source
  EXPECT_STREQ(up, "aabcde");
  char down[] = "abcdef";
  // Five bytes move down by one and the sixth is not touched, hence the doubled 'f'.
  hqMemMove(down + 1, down, 5);
  EXPECT_STREQ(down, "bcdeff");
  char dst[4] = {};
  // Length 4 takes the NUL of "xyz" along.
  hqMemCopy("xyz", dst, 4);
  EXPECT_STREQ(dst, "xyz");
}

TEST(MemPrimitives, FillAndReverse) {
  char16_t units[5] = {};
  // Only four of the five units are filled; the last stays zero and ends the string for the
  // comparison below.
  hqMemFill16(units, u'q', 4);
  EXPECT_EQ(std::u16string(units), u"qqqq");
  char bytes[4] = "abc";
  hqMemFill8(bytes, 'z', 2);
  EXPECT_STREQ(bytes, "zzc");

  struct Case {
    std::string in, want;
  };
  // Empty and one-byte input take the path that skips the reversal; even and odd lengths differ in
  // having a middle byte that stays put.
  for (const Case& c : {Case{"", ""}, Case{"a", "a"}, Case{"ab", "ba"}, Case{"abcde", "edcba"}}) {
    std::string s = c.in;
    EXPECT_EQ(hqMemReverse8(s.data(), s.size()), 0);
    EXPECT_EQ(s, c.want);
  }
  char16_t r[] = u"abc";
  hqMemReverse16(r, 3);
  EXPECT_EQ(std::u16string(r), u"cba");
}

TEST(MemPrimitives, QuadScanLooksOnlyAtTheFourthUnit) {
  // The first record has 0xFFFF in its first three units but 1 in the fourth, so it must not
  // count; the second has it only in the fourth, at index 7.
  const char16_t records[] = {0xFFFF, 0xFFFF, 0xFFFF, 1, 0, 0, 0, 0xFFFF};
  EXPECT_EQ(hqQuadScanFFFF(records, 1), 0);
  EXPECT_EQ(hqQuadScanFFFF(records, 2), 1);
  EXPECT_EQ(hqQuadScanFFFF(records, 0), 0);
}

// A pool with a single block: another successful hqPoolAlloc reuses the vector, so an earlier
// pointer must no longer be used. The vector owns the memory, which is why hqPoolFree does
// nothing.
class OnePool final : public MemPool {
 public:
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override {
    lastFlags = flags;
    if (empty) return nullptr;
    block.assign(size, 0);
    return block.data();
  }
  void hqPoolFree(void*) override {}
  void* hqPoolRealloc(void*, uint64_t, uint32_t) override { return nullptr; }
  std::vector<char> block;
  // Starts at a value other than 0, so that seeing 0 later proves the flags came from a call.
  uint32_t lastFlags = 99;
  bool empty = false;
};

TEST(MemPrimitives, DupCopiesIntoThePoolOrGivesNull) {
  OnePool pool;
  void* copy = hqMemDup("hello", 5, &pool);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, "hello", 5), 0);
  EXPECT_EQ(pool.lastFlags, 0u);
  EXPECT_EQ(hqMemDup(nullptr, 5, &pool), nullptr);
  EXPECT_EQ(hqMemDup("x", 1, nullptr), nullptr);
  // From here the pool refuses to allocate, and hqMemDup must return null without copying.
  pool.empty = true;
  EXPECT_EQ(hqMemDup("x", 1, &pool), nullptr);
}

}  // namespace
}  // namespace hq
