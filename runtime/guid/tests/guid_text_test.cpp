/*
 * Checks the GUID text conversion against known pairs of text and memory bytes, in both
 * directions. Further tests cover the order of fields and bytes, the unexamined dash positions,
 * and what a bad digit leaves behind. Texts go into heap buffers of exactly 36 units, and GUIDs
 * are compared as 16 raw bytes, so a wrong byte order shows up as well as a wrong value.
 */
#include "runtime/guid/guid_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace hq {
namespace {

// Python's uuid.UUID(text).bytes_le: the GUID's 16 bytes in memory.
struct Vector {
  const char16_t* text;
  std::array<uint8_t, 16> bytes;
};
constexpr Vector kVectors[] = {
#include "guid_vectors.inc"
};

std::array<uint8_t, 16> bytesOf(const Guid& guid) {
  std::array<uint8_t, 16> bytes;
  std::memcpy(bytes.data(), &guid, 16);
  return bytes;
}

Guid guidOf(const std::array<uint8_t, 16>& bytes) {
  Guid guid;
  std::memcpy(&guid, bytes.data(), 16);
  return guid;
}

std::u16string upper(std::u16string s) {
  // Lower-case letters lie 32 above their capitals, so a becomes A; digits and dashes stay as they
  // are.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char16_t u) { return u >= u'a' && u <= u'f' ? char16_t(u - 32) : u; });
  return s;
}

// Exactly 36 units on the heap, so that a read or write past them is caught by the sanitizer.
std::vector<char16_t> exact(const std::u16string& text) { return {text.begin(), text.end()}; }

TEST(GuidText, AgreesWithPythonsMemoryLayoutBothWays) {
  // Guards against a vector list that has shrunk, with which the loop below would pass while
  // checking little.
  ASSERT_GE(std::size(kVectors), 60u);
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(v.text)));
    std::vector<char16_t> text = exact(v.text);
    ASSERT_EQ(text.size(), kGuidTextLength);
    Guid guid{};
    EXPECT_EQ(hqGuidFromText16(text.data(), &guid), 0u);
    EXPECT_EQ(bytesOf(guid), v.bytes);

    std::vector<char16_t> out(kGuidTextLength);
    Guid source = guidOf(v.bytes);
    EXPECT_EQ(hqGuidToText16(&source, out.data()), 0u);
    // Writing gives capitals, so the vector's text is raised to upper case before the comparison.
    EXPECT_EQ(std::u16string(out.begin(), out.end()), upper(v.text));
  }
}

TEST(GuidText, FieldsReadAsNumbersBytesInMemoryOrder) {
  Guid guid{};
  // Each byte of the text has its own value, so a swapped or shifted byte cannot go unnoticed:
  // 0506 must read as the number 0x0506, while 090a becomes the two bytes 0x09 and 0x0a.
  std::vector<char16_t> text = exact(u"01020304-0506-0708-090a-0b0c0d0e0f10");
  ASSERT_EQ(hqGuidFromText16(text.data(), &guid), 0u);
  EXPECT_EQ(guid.data1, 0x01020304u);
  EXPECT_EQ(guid.data2, 0x0506);
  EXPECT_EQ(guid.data3, 0x0708);
  const uint8_t tail[8] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
  EXPECT_EQ(std::memcmp(guid.data4, tail, 8), 0);
}

TEST(GuidText, DashPositionsAreNotExamined) {
  Guid dashes{}, others{};
  std::vector<char16_t> a = exact(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  std::u16string other = u"6ba7b810+9dad 11d1?80b4x00c04fd430c8";
  // Set afterwards because a NUL inside the literal would end the string there. It shows that even
  // a zero unit at a dash position does not stop the reading.
  other[18] = 0;
  std::vector<char16_t> b = exact(other);
  ASSERT_EQ(hqGuidFromText16(a.data(), &dashes), 0u);
  ASSERT_EQ(hqGuidFromText16(b.data(), &others), 0u);
  EXPECT_EQ(bytesOf(dashes), bytesOf(others));
}

// Where the first bad digit stands decides what was written: earlier fields parsed, the failing
// field 0 (or, for a byte, its good first digit), later fields untouched (0xAA).
TEST(GuidText, BadDigitsAreRefusedWithPartialWrites) {
  const std::u16string good = u"11111111-2222-3333-4455-66778899aabb";
  // These name the fill pattern in the table below: a field that still holds it was not written.
  constexpr uint16_t kU16 = 0xAAAA;
  constexpr uint8_t U = 0xAA;
  struct Case {
    size_t position;
    char16_t bad;
    Guid want;
  };
  // Position 19 is the first digit of byte 8, so that byte keeps its fill; position 20 is its
  // second digit, so the good 4 before it leaves 0x40. In the same way position 35 leaves 0xB0
  // from the digit b. The last two cases use units outside ASCII, which must be refused like any
  // other non-digit.
  const Case cases[] = {
      {0, u'G', {0, kU16, kU16, {U, U, U, U, U, U, U, U}}},
      {7, u'g', {0, kU16, kU16, {U, U, U, U, U, U, U, U}}},
      {9, u'-', {0x11111111, 0, kU16, {U, U, U, U, U, U, U, U}}},
      {17, u' ', {0x11111111, 0x2222, 0, {U, U, U, U, U, U, U, U}}},
      {19, u'z', {0x11111111, 0x2222, 0x3333, {U, U, U, U, U, U, U, U}}},
      {20, u'z', {0x11111111, 0x2222, 0x3333, {0x40, U, U, U, U, U, U, U}}},
      {28, 0xFF21, {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, U, U, U, U}}},
      {35, 0x0663, {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xB0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position);
    std::u16string text = good;
    text[c.position] = c.bad;
    std::vector<char16_t> units = exact(text);
    Guid guid;
    // Filled before each case so that the comparison covers the untouched fields as well as the
    // written ones.
    std::memset(&guid, 0xAA, sizeof guid);
    EXPECT_EQ(hqGuidFromText16(units.data(), &guid), HQ_E_INVALID_ARG);
    EXPECT_EQ(bytesOf(guid), bytesOf(c.want));
  }
}

}  // namespace
}  // namespace hq
