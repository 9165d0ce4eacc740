// The readers of what a launched server sends on its Connect Back connection: the hello (its
// three forms, in pieces, with a host length far beyond the bound) and client notices (a name
// longer than kept is passed over so that the next notice is read where it starts).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hatcher/core/connect_back/callback_hello.h"
#include "hatcher/core/connect_back/callback_notice.h"

namespace hq::testing {
namespace {

using namespace std::string_literals;

// Lowest byte first whatever the host's byte order, since the shift picks each byte and the cast
// drops the rest: 70000 (0x11170) gives 70 11 01 00.
std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char(value >> (8 * i));
  return bytes;
}

const std::string kProof(16, '\x5a');

// Passes pointer and size, so zero bytes inside a hello count as data.
CallbackParse read(const std::string& bytes, CallbackHello* hello) {
  return shtcCallbackHelloRead(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), hello);
}

TEST(ConnectBackHello, FormsLengthsAndBounds) {
  const std::string version = std::string("\x81\x01\x02", 3) + le32(70000);
  // The explicit 3 keeps the trailing zero byte, which a plain C string would lose. The second
  // length counts bytes, not UTF-16 units: 4 for the two letters, making 15 bytes before the proof
  // and 31 with it.
  const std::string host = std::string("\x82\x02\x00", 3) + le32(5) + le32(4) + "h\0i\0"s;
  struct Case {
    const char* what;
    std::string bytes;
    CallbackParse parse;
    // Bytes the hello itself took, not bytes offered: "plain, more after it" offers 6 and uses 4,
    // leaving the rest to the caller. The largest host form takes 3 + 4 + 4 + 1024 + 16 = 1051.
    uint64_t used;
    uint8_t form;
    uint32_t childId;
    uint32_t hostBytes;
  } const cases[] = {
      {"three bytes", "\x05\x00\x00"s, CallbackParse::kNeedMore, 0, 0, 0, 0},
      {"plain", le32(5), CallbackParse::kDone, 4, SHTC_CB_HELLO_PLAIN, 5, 0},
      {"plain, more after it", le32(5) + "zz", CallbackParse::kDone, 4, SHTC_CB_HELLO_PLAIN, 5, 0},
      {"versioned, cut short", version.substr(0, 6), CallbackParse::kNeedMore, 0, 0, 0, 0},
      {"versioned without its proof", version, CallbackParse::kNeedMore, 0, 0, 0, 0},
      {"versioned", version + kProof, CallbackParse::kDone, 23, SHTC_CB_HELLO_VERSION, 70000, 0},
      {"host, header cut short", host.substr(0, 10), CallbackParse::kNeedMore, 0, 0, 0, 0},
      {"host, text cut short", host.substr(0, 13), CallbackParse::kNeedMore, 0, 0, 0, 0},
      {"host", host + kProof, CallbackParse::kDone, 31, SHTC_CB_HELLO_HOST, 5, 4},
      {"host of the most bytes",
       std::string("\x82\x01\x00", 3) + le32(5) + le32(1024) + std::string(1024, 'a') + kProof,
       CallbackParse::kDone, 1051, SHTC_CB_HELLO_HOST, 5, 1024},
      {"host one byte too long", std::string("\x82\x01\x00", 3) + le32(5) + le32(1025),
       CallbackParse::kBad, 0, 0, 0, 0},
      // (N + 1) * 2 in 32 bits would be 0: refused before anything is taken for it.
      {"host length that wraps", std::string("\x82\x01\x00", 3) + le32(5) + le32(0xFFFFFFFFu),
       CallbackParse::kBad, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackHello hello;
    ASSERT_EQ(read(c.bytes, &hello), c.parse);
    // The zeros in the rows that do not finish are placeholders, as the fields are compared for a
    // complete hello only.
    if (c.parse != CallbackParse::kDone) continue;
    EXPECT_EQ(hello.used, c.used);
    EXPECT_EQ(hello.form, c.form);
    EXPECT_EQ(hello.childId, c.childId);
    EXPECT_EQ(hello.hostBytes, c.hostBytes);
    EXPECT_EQ(hello.hasProof, c.form != SHTC_CB_HELLO_PLAIN);
    if (hello.hasProof) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(hello.proof), 16), kProof);
    }
  }
}

// Each byte sequence read a byte at a time and whole gives the same notices.
std::vector<ClientNotice> feed(const std::string& bytes, uint64_t piece) {
  // One reader serves the whole sequence, because a notice split between pieces is continued from
  // what it kept.
  ClientNoticeReader reader;
  std::vector<ClientNotice> notices;
  // The step is taken in the body: a feed yields at most one notice and may stop short of the
  // piece's end, so the next one starts at the first unused byte.
  for (uint64_t at = 0; at < bytes.size();) {
    uint64_t count = std::min<uint64_t>(piece, bytes.size() - at);
    uint64_t used = 0;
    ClientNotice notice;
    if (shtcClientNoticeFeed(&reader, reinterpret_cast<const uint8_t*>(bytes.data()) + at, count,
                             &used, &notice) == CallbackParse::kDone)
      notices.push_back(notice);
    // Progress is required even when no notice completes, since only the used count moves the loop
    // on.
    EXPECT_GT(used, 0u);
    at += used;
  }
  return notices;
}

TEST(ClientNotices, LongNameIsCutAndTheNextNoticeStaysInStep) {
  std::string name;
  // Each unit is a letter and a zero byte, so the name takes 1000 bytes.
  for (int i = 0; i < 500; ++i) name += std::string{char('a' + i % 26), '\0'};
  const std::string bytes =
      "\x01"s + le32(500) + name + "\x02"s + le32(7) + "\x03"s + le32(2) + "x\0y\0"s;
  // Pieces of 1 and 3 split lengths and units; 4096 exceeds the 1019 bytes in total, so several
  // notices arrive in one piece.
  for (uint64_t piece : {uint64_t(1), uint64_t(3), uint64_t(4096)}) {
    SCOPED_TRACE(piece);
    std::vector<ClientNotice> notices = feed(bytes, piece);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].kind, SHTC_CB_CLIENT_ENTER);
    // The value stays the length announced, while nameLength is what was kept.
    EXPECT_EQ(notices[0].value, 500u);
    EXPECT_EQ(notices[0].nameLength, SHTC_CB_NAME_MAX);
    // Built from the bare pointer, the string ends at the first zero unit, which checks the
    // terminator right after the kept name.
    EXPECT_EQ(std::u16string(notices[0].name).size(), SHTC_CB_NAME_MAX);
    // 298 % 26 is 12, so the last kept unit is 'm'.
    EXPECT_EQ(notices[0].name[298], u'a' + 298 % 26);
    EXPECT_EQ(notices[1].kind, SHTC_CB_SERVER_DATA);
    EXPECT_EQ(notices[1].value, 7u);
    // Here the 7 is plain data, not a name length, so the next notice follows directly.
    EXPECT_EQ(notices[1].nameLength, 0u);
    EXPECT_EQ(notices[2].kind, 3);
    EXPECT_EQ(std::u16string(notices[2].name), u"xy");
  }
}

}  // namespace
}  // namespace hq::testing
