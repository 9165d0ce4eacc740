// The bytes hqserver exchanges with the hatcher over the Connect Back: the hello and proof, the
// length rule of a forwarded request, the transfer record's bounds, the notices, and the texts
// they carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/hqserver/callback_proof.h"
#include "examples/hqserver/client_notices.h"
#include "examples/hqserver/connect_back.h"
#include "examples/hqserver/hand_over.h"
#include "examples/hqserver/utf16_text.h"

namespace hqserver {
namespace {

// These checks build messages with hqserver's encoders and compare them byte for byte, or feed
// hand-written bytes to its parsers and compare the length or text that comes back. Encoded
// messages pass through hex first, so that a mismatch prints as readable pairs and not as control
// bytes. The loop there takes each byte as unsigned: a negative char would index before the digit
// table. No process or socket takes part, and the tests share only constants, so their order does
// not matter.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

const CallbackProof kProof = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const std::string kProofHex = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

// The first byte tells whether a host text follows: 81 without one, 82 with one. The host goes
// between the id and the proof as a little-endian count of bytes and then its UTF-16 units, so the
// two units of "hé" give 04 00 00 00. An empty host still counts as given: it yields 82 and a zero
// count, unlike nullopt.
TEST(ConnectBackBytes, HelloThenProof) {
  EXPECT_EQ(hex(helloBytes(2, 0, 0x01020304, std::nullopt, kProof)),
            "81 02 00 04 03 02 01 " + kProofHex);
  EXPECT_EQ(hex(helloBytes(1, 0, 12, std::u16string(u"h\u00e9"), kProof)),
            "82 01 00 0C 00 00 00 04 00 00 00 68 00 E9 00 " + kProofHex);
  EXPECT_EQ(hex(helloBytes(2, 0, 0, std::u16string(), kProof)),
            "82 02 00 00 00 00 00 00 00 00 00 " + kProofHex);
}

TEST(ConnectBackBytes, TheProofIs32HexDigits) {
  EXPECT_EQ(proofFromText("00112233445566778899aabbccddeeff"), kProof);
  EXPECT_EQ(proofFromText("00112233445566778899AABBCCDDEEFF"), kProof);
  // 31 digits, 33 digits and none at all fail by length. The G and the leading space keep the text
  // at 32 characters, so only a check of each character can refuse them.
  for (const char* bad :
       {"", "00112233445566778899AABBCCDDEEF", "00112233445566778899AABBCCDDEEFF0",
        "00112233445566778899AABBCCDDEEFG", " 0112233445566778899AABBCCDDEEFF"})
    EXPECT_FALSE(proofFromText(bad)) << bad;
}

// Bytes past the listed values stay zero. The list must not be longer than `size`, as the writes
// are not bounds-checked.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values, size_t size) {
  std::vector<uint8_t> bytes(size);
  size_t i = 0;
  for (int value : values) bytes[i++] = static_cast<uint8_t>(value);
  return bytes;
}

TEST(ConnectBackBytes, ARequestsLengthByItsVersion) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t length;
  };
  // Byte 32 announces fields and byte 33 counts them, so the whole request is 33 + 1 + 200 = 234
  // bytes. Cut to 33 bytes, the count is still unread and the rule can only ask for 34.
  std::vector<uint8_t> oldWithFields = bytesOf({0xB7, 'H', 'Q', 'B', 1, 0}, 34);
  oldWithFields[32] = 1;
  oldWithFields[33] = 200;
  // A result above the bytes at hand says how far to read before asking again; 0 means this can't
  // be a request. In version 2, byte 6 picks the byte order of the length at bytes 8 to 11: 04 01
  // 00 00 and 00 00 01 04 both mean 260, plus the 12-byte head 272. 0xFFF4 + 12 is exactly 65536,
  // and one more is refused. 0xFFFFFFFF + 12 would wrap to 11 in 32 bits and look acceptable.
  const Case cases[] = {
      {"nothing yet", {}, 6},
      {"the mark so far", {0xB7, 'H'}, 6},
      {"not the mark", {0xB7, 'H', 'Q', 'C'}, 0},
      {"a remote-call opening", {0xB8}, 0},
      {"version 1 head", {0xB7, 'H', 'Q', 'B', 1, 0}, 33},
      {"version 1 without fields", bytesOf({0xB7, 'H', 'Q', 'B', 1, 0}, 33), 33},
      {"version 1 with fields, their length unread",
       {oldWithFields.begin(), oldWithFields.begin() + 33},
       34},
      {"version 1 with 200 bytes of fields", oldWithFields, 234},
      {"version 2 head", {0xB7, 'H', 'Q', 'B', 2, 0}, 12},
      {"version 2 little-endian", bytesOf({0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 4, 1, 0, 0}, 12), 272},
      {"version 2 big-endian", bytesOf({0xB7, 'H', 'Q', 'B', 2, 0, 0, 0, 0, 0, 1, 4}, 12), 272},
      {"version 2 at the bound",
       bytesOf({0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 0xF4, 0xFF, 0, 0}, 12), 65536},
      {"version 2 beyond the bound",
       bytesOf({0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 0xF5, 0xFF, 0, 0}, 12), 0},
      {"version 2 with a length that wraps 32 bits",
       bytesOf({0xB7, 'H', 'Q', 'B', 3, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 12), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(requestLength(c.bytes.data(), c.bytes.size()), c.length) << c.what;
}

TEST(ConnectBackBytes, ATransferRecordIsBoundedAndHoldsItsEntries) {
  struct Case {
    uint32_t total, entries;
    size_t length;
  };
  // A record has 72 fixed bytes and 4 for each entry, so two entries need 80 and 79 is too short.
  // 0x40000000 entries would take 2^32 bytes, which wraps to 0 in 32 bits and would seem to fit
  // into 100.
  const Case cases[] = {
      {72, 0, 72},          {80, 2, 80},          {79, 2, 0},
      {71, 0, 0},           {0, 0, 0},            {65612, 0, 65612},
      {65613, 0, 0},        {0xFFFFFFFF, 0, 0},   {100, 0x40000000, 0},
  };
  for (const Case& c : cases) {
    std::string head;
    for (uint32_t value : {c.total, c.entries})
      for (int shift = 0; shift < 32; shift += 8) head.push_back(char(value >> shift));
    EXPECT_EQ(transferRecordLength(reinterpret_cast<const uint8_t*>(head.data())), c.length)
        << c.total << " " << c.entries;
  }
  // 0x57 is 87: 8 bytes of lengths, 64 fixed bytes, one 4-byte entry and the 11 characters of the
  // rest. The explicit 8 keeps the zero bytes, and the rest is a literal of its own because
  // "\x04f" would be read as a single hex escape.
  std::string record = std::string("\x57\x00\x00\x00\x01\x00\x00\x00", 8) + std::string(64, 'h') +
                       "\x01\x02\x03\x04" + "first input";
  ASSERT_EQ(transferRecordLength(reinterpret_cast<const uint8_t*>(record.data())), record.size());
  EXPECT_EQ(transferRest(record), "first input");
}

// A notice is a kind byte, a little-endian number and the text's UTF-16 units. The number is
// written as the caller gives it: 2 here, though the text has three units, since U+1F600 takes the
// pair D83D DE00.
TEST(ConnectBackBytes, Notices) {
  EXPECT_EQ(hex(noticeBytes(kNoticeServerData, 0x01020304)), "02 04 03 02 01");
  EXPECT_EQ(hex(noticeBytes(kNoticeClientEnter, 2, u"a\U0001F600")),
            "01 02 00 00 00 61 00 3D D8 00 DE");
  EXPECT_EQ(hex(noticeBytes(kNoticeClientLeave, 0)), "03 00 00 00 00");
}

TEST(ConnectBackBytes, Utf8AndUtf16BothWays) {
  struct Case {
    std::string utf8;
    bool ok;
    std::u16string units;
  };
  const Case cases[] = {
      {"", true, u""},
      {"host-1.example", true, u"host-1.example"},
      {"h\xc3\xb6st \xe2\x82\xac \xf0\x9f\x98\x80", true, u"h\u00f6st \u20ac \U0001F600"},
      {"\xc0\xaf", false, u""},              // overlong
      {"\xed\xa0\x80", false, u""},          // a surrogate
      {"\xf4\x90\x80\x80", false, u""},      // beyond U+10FFFF
      {"\xe2\x82", false, u""},              // cut short
      {"\x80", false, u""},                  // a continuation byte alone
  };
  for (const Case& c : cases) {
    std::u16string units;
    EXPECT_EQ(utf16FromUtf8(c.utf8, &units), c.ok) << c.utf8;
    // After a refusal the output text is left unchecked, so callers have no promise about it here.
    if (c.ok) {
      EXPECT_EQ(units, c.units) << c.utf8;
      EXPECT_EQ(utf8FromUtf16(units), c.utf8);
    }
  }
  // A surrogate without its partner has no UTF-8 form: it is written as U+FFFD.
  EXPECT_EQ(utf8FromUtf16(std::u16string{u'a', 0xd800, u'b', 0xdc00}),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
}

}  // namespace
}  // namespace hqserver
