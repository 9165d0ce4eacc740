/*
 * Drives the UTF-16 formatter directly, without a kernel, and compares status, text and reported
 * length. Tables of cases run through one helper that puts guard units behind the buffer, so a
 * write past the capacity is caught along with a wrong result. Separate tests cover the ends of
 * the range: a terminator when there is room, an exact fit, a buffer that is too short, a null
 * buffer and formats that must be refused.
 */
#include "platform/kernel/format/wide_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace hq {
namespace {

// Formats into a buffer with a guard region after `cap` units, so any unit written past the
// capacity shows up as a changed guard.
struct Formatted {
  Status status = HQ_OK;
  uint64_t outLen = 0;
  std::u16string text;  // the first min(outLen, cap) units
  bool guardIntact = true;
};

// A value that none of the expected texts contains, so a changed unit is easy to detect.
constexpr char16_t kGuard = u'\xA5A5';
constexpr size_t kGuardUnits = 64;

// The formatter is told of cap units only, though the storage has 64 more. A fmtLen of 0 means
// that the format runs to its terminator; any other value is its length in units. The arguments
// must have the types that the directives read, since nothing converts them on the way.
Formatted formatInto(uint64_t cap, const char16_t* fmt, uint32_t fmtLen, ...) {
  std::vector<char16_t> storage(cap + kGuardUnits, kGuard);
  Formatted f;
  va_list args;
  va_start(args, fmtLen);
  f.status = wideFormatV(fmt, fmtLen, storage.data(), cap, &f.outLen, args);
  va_end(args);
  // When the buffer is too small, outLen is the length needed and can exceed cap: "hello" with cap
  // 4 reports 5, and only 4 units may be copied.
  uint64_t shown = f.outLen < cap ? f.outLen : cap;
  f.text.assign(storage.data(), shown);
  for (size_t i = cap; i < storage.size(); ++i)
    if (storage[i] != kGuard) f.guardIntact = false;
  return f;
}

// Each case formats one directive with arguments already applied by a lambda, so that the table
// can hold directives of every argument type.
struct Case {
  const char* name;
  std::u16string expected;
  // A plain function pointer, so the lambdas in the table cannot capture and must hold their
  // arguments themselves.
  Formatted (*run)();
};

const char16_t kNonBmp[] = u"a\U0001F600b";  // a, surrogate pair, b: 4 units

// Some results are easy to get wrong. In "%04d" the sign uses one of the four places, so -7 gives
// -007. "%3.d" of 0 has precision zero and prints no digits, just three spaces. A negative star
// width pads on the right. Widths and string precisions count UTF-16 units, so the surrogate pair
// takes two of the four in its case. The 7 after %lu and %llu shows that the argument before it
// was read at the right size.
const Case kCases[] = {
    {"plain text", u"abc", [] { return formatInto(32, u"abc", 0); }},
    {"percent", u"100%", [] { return formatInto(32, u"100%%", 0); }},
    {"s utf16", u"[h\u00e9llo]", [] { return formatInto(32, u"[%s]", 0, u"h\u00e9llo"); }},
    {"s right width", u"[   ab]", [] { return formatInto(32, u"[%5s]", 0, u"ab"); }},
    {"s left width", u"[ab   ]", [] { return formatInto(32, u"[%-5s]", 0, u"ab"); }},
    {"star s", u"[  ab]", [] { return formatInto(32, u"[%*s]", 0, 4, u"ab"); }},
    {"star s negative width", u"[ab  ]", [] { return formatInto(32, u"[%*s]", 0, -4, u"ab"); }},
    {"dot star s counted", u"[abc]", [] { return formatInto(32, u"[%.*s]", 0, 3, u"abcdef"); }},
    {"dot star s zero length null", u"[]", [] { return formatInto(32, u"[%.*s]", 0, 0, nullptr); }},
    {"dot star s non-BMP", u"[a\U0001F600b]", [] { return formatInto(32, u"[%.*s]", 0, 4, kNonBmp); }},
    {"star dot star s", u"[   ab]", [] { return formatInto(32, u"[%*.*s]", 0, 5, 2, u"abcd"); }},
    {"hs 8-bit", u"[hello]", [] { return formatInto(32, u"[%hs]", 0, "hello"); }},
    {"hs utf-8", u"[h\u00e9\U0001F600]",
     [] { return formatInto(32, u"[%hs]", 0, "h\xc3\xa9\xf0\x9f\x98\x80"); }},
    {"hs width counts units", u"[  \u00e9]", [] { return formatInto(32, u"[%3hs]", 0, "\xc3\xa9"); }},
    {"hs malformed byte", u"[\uFFFD]", [] { return formatInto(32, u"[%hs]", 0, "\xe9"); }},
    {"ls utf16", u"[x]", [] { return formatInto(32, u"[%ls]", 0, u"x"); }},
    {"null s", u"[(null)]", [] { return formatInto(32, u"[%s]", 0, nullptr); }},
    {"null hs", u"[(null)]", [] { return formatInto(32, u"[%hs]", 0, nullptr); }},
    {"d negative", u"-42", [] { return formatInto(32, u"%d", 0, -42); }},
    {"d min", u"-2147483648", [] { return formatInto(32, u"%d", 0, INT32_MIN); }},
    {"d width", u"[  7]", [] { return formatInto(32, u"[%3d]", 0, 7); }},
    {"d zero pad", u"[-007]", [] { return formatInto(32, u"[%04d]", 0, -7); }},
    {"d width dot zero", u"[  5]", [] { return formatInto(32, u"[%3.d]", 0, 5); }},
    {"d dot zero of zero", u"[   ]", [] { return formatInto(32, u"[%3.d]", 0, 0); }},
    {"u max", u"4294967295", [] { return formatInto(32, u"%u", 0, UINT32_MAX); }},
    {"lu is 32-bit", u"4294967295 7", [] { return formatInto(32, u"%lu %u", 0, UINT32_MAX, 7u); }},
    {"llu is 64-bit", u"18446744073709551615 7",
     [] { return formatInto(32, u"%llu %u", 0, UINT64_MAX, 7u); }},
    {"llx", u"100000000", [] { return formatInto(32, u"%llx", 0, uint64_t{1} << 32); }},
    {"x", u"ff", [] { return formatInto(32, u"%x", 0, 255u); }},
    {"X", u"FF", [] { return formatInto(32, u"%X", 0, 255u); }},
    {"8.8x", u"0000beef", [] { return formatInto(32, u"%8.8x", 0, 0xbeefu); }},
    {"8.8X", u"803FC268", [] { return formatInto(32, u"%8.8X", 0, 0x803fc268u); }},
    {"8.8u", u"00000042", [] { return formatInto(32, u"%8.8u", 0, 42u); }},
    {"p", u"00000000DEADBEEF",
     [] { return formatInto(32, u"%p", 0, reinterpret_cast<void*>(uintptr_t{0xdeadbeef})); }},
    {"c", u"[A] [ \u00e9]", [] { return formatInto(32, u"[%c] [%2c]", 0, 'A', 0xe9); }},
    {"f default", u"1.500000", [] { return formatInto(32, u"%f", 0, 1.5); }},
    {"f precision", u"-2.25", [] { return formatInto(32, u"%.2f", 0, -2.25); }},
    {"counted format stops at length", u"ab", [] { return formatInto(32, u"ab%d", 2, 1); }},
    {"mixed", u"id=7 name=srv host=h1",
     [] { return formatInto(64, u"id=%u name=%.*s host=%hs", 0, 7u, 3, u"srvX", "h1"); }},
};

TEST(WideFormat, DirectivesProduceExpectedText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Formatted f = c.run();
    EXPECT_EQ(f.status, HQ_OK);
    EXPECT_EQ(f.text, c.expected);
    // The reported length leaves out the terminator.
    EXPECT_EQ(f.outLen, c.expected.size());
    EXPECT_TRUE(f.guardIntact);
  }
}

TEST(WideFormat, TerminatesWhenRoomIsLeft) {
  // Filled with '#', so the zero found at buf[3] must have been written by the call. It is not
  // counted in len, which stays 3.
  std::vector<char16_t> buf(8, u'#');
  uint64_t len = 0;
  auto call = [&](const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Status s = wideFormatV(fmt, 0, buf.data(), buf.size(), &len, args);
    va_end(args);
    return s;
  };
  ASSERT_EQ(call(u"%u", 123u), HQ_OK);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(buf[3], u'\0');
}

TEST(WideFormat, TooSmallBufferReportsNeededUnitsWithoutOverrun) {
  struct Short {
    const char* name;
    uint64_t cap;
    uint64_t needed;
    // Takes the capacity as a parameter, so the loop hands over the value from the same row that
    // it checks against.
    Formatted (*run)(uint64_t cap);
  };
  // The needed length is that of the whole result, however little fits: "%40d" of 1 needs 40 units
  // because of its padding, although the buffer has 3.
  const Short cases[] = {
      {"zero capacity", 0, 5, [](uint64_t cap) { return formatInto(cap, u"%s", 0, u"hello"); }},
      {"one short", 4, 5, [](uint64_t cap) { return formatInto(cap, u"%s", 0, u"hello"); }},
      {"wide padding", 3, 40, [](uint64_t cap) { return formatInto(cap, u"%40d", 0, 1); }},
      {"long number", 2, 8, [](uint64_t cap) { return formatInto(cap, u"%8.8x", 0, 1u); }},
  };
  for (const Short& c : cases) {
    SCOPED_TRACE(c.name);
    Formatted f = c.run(c.cap);
    EXPECT_EQ(f.status, HQ_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(f.outLen, c.needed);
    EXPECT_TRUE(f.guardIntact);
  }
}

TEST(WideFormat, ExactFitSucceedsWithoutTerminator) {
  // Five units of text fill all five places. The missing room for a terminator is no error, and
  // the guard shows that none was written behind the text.
  Formatted f = formatInto(5, u"%s", 0, u"hello");
  EXPECT_EQ(f.status, HQ_OK);
  EXPECT_EQ(f.text, u"hello");
  EXPECT_TRUE(f.guardIntact);
}

TEST(WideFormat, SizeQueryWithNullBuffer) {
  uint64_t len = 0;
  auto query = [&](const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The null buffer decides, not the capacity of 100 given with it: the call reports a short
    // buffer and the 4 units that "abc!" needs.
    Status s = wideFormatV(fmt, 0, nullptr, 100, &len, args);
    va_end(args);
    return s;
  };
  EXPECT_EQ(query(u"%s!", u"abc"), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4u);
}

TEST(WideFormat, BadFormatsAreRefused) {
  struct Bad {
    const char* name;
    Formatted (*run)();
  };
  // Several of these are close to valid formats: %hs and %p work while %hd and %lp do not, and
  // "%d" counted as one unit leaves a lone percent sign. The absurd width is well formed but
  // refused for its size, and a null format gets the same status as a malformed one.
  const Bad cases[] = {
      {"unknown conversion", [] { return formatInto(32, u"a%qb", 0); }},
      {"trailing percent", [] { return formatInto(32, u"abc%", 0); }},
      {"incomplete width", [] { return formatInto(32, u"%12", 0); }},
      {"incomplete precision", [] { return formatInto(32, u"%.", 0); }},
      {"counted format cuts directive", [] { return formatInto(32, u"%d", 1, 5); }},
      {"hd not a directive", [] { return formatInto(32, u"%hd", 0, 5); }},
      {"lp not a directive", [] { return formatInto(32, u"%lp", 0, nullptr); }},
      {"absurd width", [] { return formatInto(32, u"%99999999d", 0, 1); }},
      {"null format", [] { return formatInto(32, nullptr, 0); }},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    Formatted f = c.run();
    EXPECT_EQ(f.status, HQ_E_BAD_FORMAT);
    // A refused format must not write past the capacity either; what it leaves inside the buffer
    // is not checked.
    EXPECT_TRUE(f.guardIntact);
  }
}

}  // namespace
}  // namespace hq
