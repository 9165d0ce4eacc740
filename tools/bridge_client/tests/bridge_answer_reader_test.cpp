/*
 * Checks the answer reader against hand-built packets. One whole sample of each layout, plus a
 * host-port answer with an empty host, is shared by two tests: one compares the decoded fields,
 * the other cuts the sample at each length and then adds bytes behind it. Separate tests cover
 * first bytes that start no answer, and a table of counts, lengths, ports and hosts at or beyond
 * their limits.
 */
#include "tools/bridge_client/bridge_answer_reader.h"

#include <gtest/gtest.h>

#include "tools/bridge_client/tests/packet_bytes.h"

namespace bridgeclient {
namespace {

// Encodes a text as the reader expects it: a big-endian count of units, then each unit high byte
// first, with no terminator. An empty text is just two zero bytes.
Bytes text(std::u16string_view units) {
  Bytes out{uint8_t(units.size() >> 8), uint8_t(units.size())};
  for (char16_t unit : units) out.insert(out.end(), {uint8_t(unit >> 8), uint8_t(unit)});
  return out;
}

// A server name that names no server, as the listener answers it.
const Bytes kRefusal = concat({{0x15, 0x80, 0xBF, 0xC3, 0x2D, 2},
                               {0x80, 0xBF, 0xC3, 0x2C, 4},
                               text(u"no server x"),
                               {0, 0, 0, 0, 1},
                               text(u"")});
// The port bytes 0x1F90 are 8080. The host holds U+00E9, one unit here but two bytes once the
// reader has turned it into UTF-8.
const Bytes kRedirect = concat({{0x07, 0, 0, 0x1F, 0x90},
                                text(u"id-1"),
                                text(u"h\u00E9st"),
                                text(u"alice"),
                                text(u"token")});
const Bytes kAddress{0x04, 10, 1, 2, 3, 0x12, 0x34};
// The length and the port take four bytes each, so the size is 1 + 4 + 4 + 4 = 13, and 0x489F is
// 18591.
const Bytes kHostPort{0x06, 0, 0, 0, 4, 'h', 'o', 's', 't', 0, 0, 0x48, 0x9F};
// A zero length is valid: the port follows directly and the answer is 9 bytes long.
const Bytes kEmptyHost{0x06, 0, 0, 0, 0, 0, 0, 0, 80};

// One answer object serves all five reads, which also relies on the reader clearing what the
// previous kind left behind, such as the messages.
TEST(BridgeAnswerReader, EachKindIsReadWhole) {
  BridgeAnswer answer;
  ASSERT_EQ(readBridgeAnswer(kRefusal.data(), kRefusal.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.kind, AnswerKind::Refusal);
  EXPECT_EQ(answer.size, kRefusal.size());
  EXPECT_EQ(answer.status, 0x80bfc32du);
  ASSERT_EQ(answer.messages.size(), 2u);
  EXPECT_EQ(answer.messages[0].id, 0x80bfc32cu);
  EXPECT_EQ(answer.messages[0].severity, 4);
  EXPECT_EQ(answer.messages[0].text, u"no server x");
  EXPECT_EQ(answer.messages[1].id, 0u);
  EXPECT_EQ(answer.messages[1].text, u"");

  ASSERT_EQ(readBridgeAnswer(kRedirect.data(), kRedirect.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.kind, AnswerKind::Redirect);
  EXPECT_EQ(answer.size, kRedirect.size());
  EXPECT_EQ(answer.port, 8080);
  EXPECT_EQ(answer.serverId, u"id-1");
  EXPECT_EQ(answer.host, "h\xC3\xA9st");
  EXPECT_EQ(answer.identity, u"alice");
  EXPECT_EQ(answer.credential, u"token");

  ASSERT_EQ(readBridgeAnswer(kAddress.data(), kAddress.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.kind, AnswerKind::Address);
  EXPECT_EQ(answer.size, 7u);
  EXPECT_EQ(answer.host, "10.1.2.3");
  EXPECT_EQ(answer.port, 0x1234);

  ASSERT_EQ(readBridgeAnswer(kHostPort.data(), kHostPort.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.kind, AnswerKind::HostPort);
  EXPECT_EQ(answer.size, 13u);
  EXPECT_EQ(answer.host, "host");
  EXPECT_EQ(answer.port, 18591);

  ASSERT_EQ(readBridgeAnswer(kEmptyHost.data(), kEmptyHost.size(), &answer), ReadResult::Done);
  EXPECT_EQ(answer.size, 9u);
  EXPECT_EQ(answer.host, "");
  EXPECT_EQ(answer.port, 80);
}

TEST(BridgeAnswerReader, AnyOtherFirstByteIsTheHandedOverServerSpeaking) {
  // Zero equals the HandedOver enumerator itself, 0x05 lies between two real kinds, and the 0x15
  // in second place must not count as a refusal.
  for (Bytes bytes : {Bytes{'h', 'q', 's'}, Bytes{0}, Bytes{0x05}, Bytes{0xFF, 0x15}}) {
    BridgeAnswer answer;
    EXPECT_EQ(readBridgeAnswer(bytes.data(), bytes.size(), &answer), ReadResult::Done);
    EXPECT_EQ(answer.kind, AnswerKind::HandedOver);
    EXPECT_EQ(answer.size, 0u);
  }
}

// Every cut answer waits for more, and bytes after a whole one are left alone.
TEST(BridgeAnswerReader, CutAnswersWaitAndTrailingBytesAreNotTaken) {
  for (const Bytes* whole : {&kRefusal, &kRedirect, &kAddress, &kHostPort, &kEmptyHost}) {
    BridgeAnswer answer;
    // The cuts start at 0, so an empty buffer must ask for more as well, and stop one byte short
    // of the whole answer.
    for (size_t cut = 0; cut < whole->size(); ++cut)
      EXPECT_EQ(readBridgeAnswer(whole->data(), cut, &answer), ReadResult::NeedMore)
          << "kind " << int((*whole)[0]) << " cut at " << cut;
    Bytes longer = concat({*whole, {'x', 'y'}});
    ASSERT_EQ(readBridgeAnswer(longer.data(), longer.size(), &answer), ReadResult::Done);
    // The size stays that of the answer alone, which tells a caller where the following bytes
    // begin.
    EXPECT_EQ(answer.size, whole->size());
  }
}

// Counts and lengths are judged as soon as they are read, before the bytes they announce.
TEST(BridgeAnswerReader, CountsAndLengthsBeyondTheirBoundsAreBad) {
  struct Case {
    const char* name;
    // Limits appear in big-endian hex: 0x0400 is 1024 units, 0x1000 is 4096 units and 0x0123 is
    // 291 bytes. At the limit the reader waits for the content; one more is Bad though no content
    // follows. The redirect with a NUL in its host is given complete, because that check runs only
    // after all four texts have been read.
    Bytes bytes;
    ReadResult expected;
  } cases[] = {
      {"16 messages", concat({{0x15, 0, 0, 0, 1, 16}}), ReadResult::NeedMore},
      {"17 messages", {0x15, 0, 0, 0, 1, 17}, ReadResult::Bad},
      {"a 1024-unit message", {0x15, 0, 0, 0, 1, 1, 0, 0, 0, 0, 4, 0x04, 0x00},
       ReadResult::NeedMore},
      {"a 1025-unit message", {0x15, 0, 0, 0, 1, 1, 0, 0, 0, 0, 4, 0x04, 0x01}, ReadResult::Bad},
      {"a 0xFFFF-unit message", {0x15, 0, 0, 0, 1, 1, 0, 0, 0, 0, 4, 0xFF, 0xFF},
       ReadResult::Bad},
      {"a 4096-unit redirect id", {0x07, 0, 0, 0, 1, 0x10, 0x00}, ReadResult::NeedMore},
      {"a 4097-unit redirect id", {0x07, 0, 0, 0, 1, 0x10, 0x01}, ReadResult::Bad},
      {"a 4097-unit credential",
       concat({{0x07, 0, 0, 0, 1}, text(u""), text(u"h"), text(u""), {0x10, 0x01}}),
       ReadResult::Bad},
      {"a redirect to port 65536", {0x07, 0, 1, 0, 0}, ReadResult::Bad},
      {"a NUL in the redirect host",
       concat({{0x07, 0, 0, 0, 1}, text(u""), text(std::u16string(u"a\0b", 3)), text(u""),
               text(u"")}),
       ReadResult::Bad},
      {"a 291-byte host", {0x06, 0, 0, 1, 0x23}, ReadResult::NeedMore},
      {"a 292-byte host", {0x06, 0, 0, 1, 0x24}, ReadResult::Bad},
      {"a 4 GiB host", {0x06, 0xFF, 0xFF, 0xFF, 0xFF}, ReadResult::Bad},
      {"a NUL in the host", {0x06, 0, 0, 0, 2, 'a', 0, 0, 0, 0, 1}, ReadResult::Bad},
      {"a host-port to port 65536", {0x06, 0, 0, 0, 1, 'a', 0, 1, 0, 0}, ReadResult::Bad},
  };
  for (const Case& c : cases) {
    // A fresh answer for each case; only the result is compared, since the fields mean nothing
    // unless it is Done.
    BridgeAnswer answer;
    EXPECT_EQ(readBridgeAnswer(c.bytes.data(), c.bytes.size(), &answer), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace bridgeclient
