/*
 * Checks the encoder and decoder against known vectors, a long round trip and a table of accepted
 * and refused texts, then their buffer rules: who owns the output, when a NUL follows and what a
 * failure leaves behind. A null cell makes the call allocate from a CountingPool, so a test that
 * succeeds that way frees the result itself; a cell aimed at a local buffer should take nothing
 * from the pool. Some out lengths start at a value such as 99 so that a missing write shows.
 */
#include "runtime/base64/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/testsupport/counting_pool.h"

namespace hq {
namespace {

using testing::CountingPool;

std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Each byte in a unit of its own, as the 16-bit forms carry data.
std::u16string unitsOf(const std::string& bytes) {
  std::u16string units;
  // The unsigned loop variable keeps 0xFF as 0x00FF; a signed char would give 0xFFFF.
  for (unsigned char b : bytes) units.push_back(b);
  return units;
}

struct Vector {
  const char* data;
  const char* text;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

class Base64Vectors : public ::testing::TestWithParam<Vector> {
 protected:
  CountingPool pool;
};

TEST_P(Base64Vectors, EncodesBytesIntoAllocatedText) {
  std::string data = GetParam().data;
  char16_t* out = nullptr;
  uint64_t length = 99;
  ASSERT_EQ(hqBase64Encode8(&pool, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &out, &length), HQ_OK);
  // Holds for the empty vector too, since the encoder still takes one unit for the NUL.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out, length), widen(GetParam().text));
  EXPECT_EQ(out[length], u'\0');
  pool.hqPoolFree(out);
}

TEST_P(Base64Vectors, Encodes16BitUnitsByTheirLowByte) {
  std::u16string units = unitsOf(GetParam().data);
  for (char16_t& u : units) u |= 0xAB00;  // the high byte is not data
  char16_t* out = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(hqBase64Encode16(&pool, units.data(), static_cast<uint32_t>(units.size()), &out, &length), HQ_OK);
  EXPECT_EQ(std::u16string(out, length), widen(GetParam().text));
  EXPECT_EQ(out[length], u'\0');
  pool.hqPoolFree(out);
}

TEST_P(Base64Vectors, DecodesIntoAllocatedUnits) {
  std::u16string text = widen(GetParam().text);
  char16_t* out = nullptr;
  uint64_t length = 99;
  ASSERT_EQ(hqBase64Decode16(&pool, text.data(), static_cast<uint32_t>(text.size()), &out, &length), HQ_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out, length), unitsOf(GetParam().data));
  EXPECT_EQ(out[length], u'\0');
  pool.hqPoolFree(out);
}

TEST_P(Base64Vectors, DecodesOverItsOwnInput) {
  std::u16string text = widen(GetParam().text);
  // The cell points at the text itself. Each group of four yields at most three units, so writing
  // stays behind reading: in "Zm9vYg==" the second group is read from places 4 to 7 and its byte
  // goes to place 3.
  char16_t* out = text.data();
  uint64_t length = 0;
  ASSERT_EQ(hqBase64Decode16(&pool, text.data(), static_cast<uint32_t>(text.size()), &out, &length), HQ_OK);
  EXPECT_EQ(out, text.data());
  EXPECT_EQ(text.substr(0, length), unitsOf(GetParam().data));
  EXPECT_EQ(pool.live(), 0u);
}

// Four tests run over seven vectors, the empty text among them.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors, ::testing::ValuesIn(kRfcVectors));

TEST(Base64Encode, CallerBufferGetsNoTerminator) {
  CountingPool pool;
  char16_t buffer[8];
  // The filler makes an unwritten unit visible, and the buffer has exactly the 8 units needed,
  // with no place for a NUL.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  char16_t* out = buffer;
  uint64_t length = 0;
  const uint8_t bytes[] = {0xFF, 0xFE, 0x00, 0x80};
  ASSERT_EQ(hqBase64Encode8(&pool, bytes, 4, &out, &length), HQ_OK);
  // FF FE 00 splits into the sextets 63, 63, 56 and 0, "//4A"; the lone 80 gives 32 and 0, "gA",
  // and two pads.
  EXPECT_EQ(std::u16string(buffer, 8), u"//4AgA==");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(pool.live(), 0u);
}

TEST(Base64Encode, AllByteValuesSurviveTheRoundTrip) {
  CountingPool pool;
  // 769 bytes make 256 full groups and one byte over, so the last group is padded: 257 groups,
  // 1028 characters.
  std::vector<uint8_t> bytes(256 * 3 + 1);
  // 7 is odd, so i * 7 modulo 256 runs through all 256 values in every 256 steps.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  char16_t* text = nullptr;
  uint64_t textLength = 0;
  ASSERT_EQ(hqBase64Encode8(&pool, bytes.data(), bytes.size(), &text, &textLength), HQ_OK);
  EXPECT_EQ(textLength, 4 * ((bytes.size() + 2) / 3));
  EXPECT_EQ(std::u16string(text, textLength).find(u'\n'), std::u16string::npos);
  char16_t* data = nullptr;
  uint64_t dataLength = 0;
  ASSERT_EQ(hqBase64Decode16(&pool, text, static_cast<uint32_t>(textLength), &data, &dataLength), HQ_OK);
  ASSERT_EQ(dataLength, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(data[i], bytes[i]) << i;
  pool.hqPoolFree(text);
  pool.hqPoolFree(data);
}

struct DecodeCase {
  const char16_t* text;
  Status status;
  const char16_t* data;  // when the status is 0
};

// The decoder's acceptance rule, including what it lets through that a stricter one would not.
const DecodeCase kDecodeCases[] = {
    {u"Zg=", HQ_E_INVALID_ARG, nullptr},          // three units
    {u"Zm9vY", HQ_E_INVALID_ARG, nullptr},        // five units
    {u"Zg==Zm9v", HQ_E_INVALID_ARG, nullptr},     // padded group followed by more
    {u"Zm8=Zm9v", HQ_E_INVALID_ARG, nullptr},
    {u"Z===", HQ_E_INVALID_ARG, nullptr},         // padding in the second place
    {u"=m9v", HQ_E_INVALID_ARG, nullptr},
    {u"Zm9*", HQ_E_INVALID_ARG, nullptr},         // outside the alphabet
    {u"Zm 9", HQ_E_INVALID_ARG, nullptr},         // no white space
    {u"Zm9v\nZm9v", HQ_E_INVALID_ARG, nullptr},   // no line breaks
    {u"Zm-_", HQ_E_INVALID_ARG, nullptr},         // no URL alphabet
    {u"Zg=x", HQ_OK, u"f"},                       // the fourth unit after "=" is not examined
    {u"Zh==", HQ_OK, u"f"},                       // unused low bits are not checked
    {u"\u015Am9v", HQ_OK, u"foo"},                // only the low byte is looked up
    {u"", HQ_OK, u""},
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, AllocatedCellIsEmptyAgainOnFailure) {
  CountingPool pool;
  std::u16string text = GetParam().text;
  char16_t* out = nullptr;
  // A failure must bring this to 0, which a starting 0 could not show.
  uint64_t length = 99;
  ASSERT_EQ(hqBase64Decode16(&pool, text.data(), static_cast<uint32_t>(text.size()), &out, &length),
            GetParam().status);
  if (GetParam().status != HQ_OK) {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(pool.live(), 0u);
    return;
  }
  EXPECT_EQ(std::u16string(out, length), GetParam().data);
  EXPECT_EQ(out[length], u'\0');
  pool.hqPoolFree(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode, ::testing::ValuesIn(kDecodeCases));

TEST(Base64DecodeFailure, CallerBufferKeepsWhatWasDecodedAndTheLengthIsNotSet) {
  CountingPool pool;
  // Two good groups fill six units before "!!!!" is refused; the buffer has the 9 units that 12
  // units of text may need.
  std::u16string text = u"Zm9vYmFy!!!!";
  char16_t buffer[9] = {};
  char16_t* out = buffer;
  uint64_t length = 77;
  EXPECT_EQ(hqBase64Decode16(&pool, text.data(), static_cast<uint32_t>(text.size()), &out, &length),
            HQ_E_INVALID_ARG);
  EXPECT_EQ(out, buffer);
  EXPECT_EQ(std::u16string(buffer, 6), u"foobar");
  // Still the starting value: only an allocated destination has its length reset to 0.
  EXPECT_EQ(length, 77u);
}

TEST(Base64Allocation, FailureGivesNoMemoryAndLeavesTheCellEmpty) {
  CountingPool pool;
  const uint8_t byte = 'f';
  char16_t* out = nullptr;
  uint64_t length = 5;
  // Makes the next request fail; it is set again below because the decoder makes a request of its
  // own.
  pool.failAllocation(1);
  EXPECT_EQ(hqBase64Encode8(&pool, &byte, 1, &out, &length), HQ_E_NOMEM);
  EXPECT_EQ(out, nullptr);
  pool.failAllocation(1);
  EXPECT_EQ(hqBase64Decode16(&pool, u"Zg==", 4, &out, &length), HQ_E_NOMEM);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(pool.live(), 0u);
}

}  // namespace
}  // namespace hq
