// The fields of a Bridge request: each field in both byte orders and both versions, the bounds of
// each text, and every malformed shape (truncated, oversized, reserved bytes, texts that are not
// UTF-16, fields given twice or unknown), refused without reading past the packet.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/extensions/hqruxsam/bridge_fields.h"
#include "platform/extensions/hqruxsam/tests/bridge_request_bytes.h"
#include "platform/rux/wipe_text.h"

namespace hq::test {
namespace {

// The class id {00112233-4455-6677-8899-AABBCCDDEEFF}, as each byte order writes it, and in memory.
const std::string kClassLittle("\x33\x22\x11\x00\x55\x44\x77\x66\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
// The two forms differ only in the first three groups, which are numbers: 00112233 goes out as 33
// 22 11 00 in little-endian order. The last eight bytes are plain bytes and stay the same in both.
const std::string kClassBig("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);

// One field for each tag from 1 to 8, with its bytes already in the given order; the same order
// has to be passed to the body and the header around them. The resource ends in a character
// outside the basic plane, so it takes a surrogate pair, and the parser has to accept a high unit
// followed by a low one.
std::vector<RequestField> everyField(bool bigEndian) {
  return {{1, utf16(u"workspace1", bigEndian)}, {2, utf16(u"SV-2", bigEndian)},
          {3, bigEndian ? kClassBig : kClassLittle}, {4, utf16(u"ann", bigEndian)},
          {5, utf16(u"s\u00e9cret", bigEndian)},     {6, utf16(u"en_GB", bigEndian)},
          {7, utf16(u"db/\U0001F600", bigEndian)}, {8, utf16(u"Order Entry", bigEndian)}};
}

// Shared by the little-endian and the big-endian case, so both have to yield the same values:
// nothing of the wire order may be left in the parsed fields.
void expectEveryField(const BridgeFields& fields) {
  EXPECT_EQ(fields.serverName, u"workspace1");
  EXPECT_EQ(fields.svid, u"SV-2");
  EXPECT_TRUE(fields.given(BridgeField::ClassId));
  // Compared with the little-endian form for both requests, since that is how the id lies in
  // memory; a big-endian request passes only if its first three groups were swapped.
  EXPECT_EQ(std::memcmp(fields.classId, kClassLittle.data(), 16), 0);
  EXPECT_EQ(fields.loginName, u"ann");
  EXPECT_EQ(fields.secret, u"s\u00e9cret");
  EXPECT_EQ(fields.locale, u"en_GB");
  EXPECT_EQ(fields.resource, u"db/\U0001F600");
  EXPECT_EQ(fields.applicationName, u"Order Entry");
}

// The size counts UTF-16 units, not bytes: text(256) makes 512 bytes. The bounds in the cases are
// therefore in units as well. The bytes are little-endian, so the request around them has to be
// too.
std::string text(size_t units, char16_t unit = u'x') { return utf16(std::u16string(units, unit), false); }

// The packet is a std::string because it holds zero bytes; a literal with such bytes needs its
// length given, or it ends at the first of them.
struct FieldCase {
  const char* name;
  std::string packet;
  Status expected;
  std::function<void(const BridgeFields&)> check;
};

class BridgeFieldsTest : public ::testing::TestWithParam<FieldCase> {};

// A case without a check tests the status alone. After a refusal the fields are not looked at, so
// these cases promise nothing about what a failed parse leaves in them.
TEST_P(BridgeFieldsTest, ParsesOrRefuses) {
  const FieldCase& c = GetParam();
  // Exactly the packet, in a buffer of its own length: a read past it is a sanitizer report.
  std::vector<uint8_t> packet(c.packet.begin(), c.packet.end());
  BridgeFields fields;
  // The parser gets the whole packet, header included, together with its real size, so it can hold
  // the length the header states against the bytes that are there.
  EXPECT_EQ(parseBridgeFields(packet.data(), packet.size(), &fields), c.expected);
  if (c.expected == HQ_OK && c.check) c.check(fields);
}

// Looks at the present bits and not at the texts, because an empty text may also be one that was
// given empty.
const auto nothingGiven = [](const BridgeFields& f) {
  EXPECT_EQ(f.present, 0u);
  EXPECT_EQ(f.flags, 0);
};
// Little-endian, as the fields of this version are. The size is 16 bytes: 1 + 2 + 4 for "w1" and 1
// + 2 + 6 for "bob". It has to fit the single count byte that requestV1 writes before the fields.
const std::string kFieldsV1 = fieldBytes({{1, utf16(u"w1", false)}, {4, utf16(u"bob", false)}}, false);

// Each refused row breaks one rule in an otherwise well-formed request where it can, so a failure
// points at that rule. Flag 0x21 is the accepted 0x20 with one more bit. FieldLengthPastTheRequest
// states 8 bytes where 4 follow. PacketTruncated keeps 40 bytes, the 12 of the header and 28 of a
// longer body. HighSurrogateTwice has a valid pair after the stray unit, so the parser must not
// skip ahead to it. Bounds come in pairs for some fields: 256 units pass as a server name and 257
// do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeFieldsTest,
    ::testing::Values(
        FieldCase{"V2EmptyBody", requestV2("", true), HQ_OK, nothingGiven},
        FieldCase{"V2HeadWithoutFields", requestV2(bodyV2(0, {}, false), false), HQ_OK, nothingGiven},
        FieldCase{"V2LittleEndianEveryField",
                  requestV2(bodyV2(0, everyField(false), false), false), HQ_OK, expectEveryField},
        FieldCase{"V2BigEndianEveryField", requestV2(bodyV2(0, everyField(true), true), true),
                  HQ_OK, expectEveryField},
        FieldCase{"V2NoRedirectFlag", requestV2(bodyV2(0x20, {}, true), true), HQ_OK,
                  [](const BridgeFields& f) { EXPECT_EQ(f.flags, 0x20); }},
        FieldCase{"V2EmptyTextIsGivenEmpty", requestV2(bodyV2(0, {{1, ""}}, true), true), HQ_OK,
                  [](const BridgeFields& f) {
                    // Given but empty differs from not given: the present bit is set although the
                    // text has no units.
                    EXPECT_TRUE(f.given(BridgeField::ServerName));
                    EXPECT_TRUE(f.serverName.empty());
                  }},
        FieldCase{"V2UnknownFlag", requestV2(bodyV2(0x21, {}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V2BodyShorterThanItsHead", requestV2(std::string(3, '\0'), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V2ReservedBodyByte", requestV2(std::string("\0\0\1\0", 4), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V2ReservedHeaderByte7",
                  [] { auto p = requestV2("", true); p[7] = 1; return p; }(), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V2ReservedOrderBits",
                  [] { auto p = requestV2("", true); p[6] = 2; return p; }(), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V1WithoutFields", requestV1(""), HQ_OK, nothingGiven},
        FieldCase{"V1WithFields", requestV1(kFieldsV1, 9, 1), HQ_OK,
                  [](const BridgeFields& f) {
                    // Byte 29 as 9 and byte 31 as 1 are accepted here, and both as 0 in
                    // V1WithoutFields; the rows below refuse 5 and 2. Two fields in one tail also
                    // show that the second is found right after the first.
                    EXPECT_EQ(f.serverName, u"w1");
                    EXPECT_EQ(f.loginName, u"bob");
                  }},
        FieldCase{"V1TailFlagWithNoBytes",
                  [] { auto p = requestV1(""); p[32] = 1; return p + '\0'; }(), HQ_OK, nothingGiven},
        FieldCase{"V1Byte29OtherThan9", requestV1("", 5), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V1Byte31OtherThan1", requestV1("", 0, 2), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V1ReservedByte",
                  [] { auto p = requestV1(""); p[10] = 1; return p; }(), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V1ReservedByte30",
                  [] { auto p = requestV1(""); p[30] = 1; return p; }(), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"ServerNameAtItsBound", requestV2(bodyV2(0, {{1, text(256)}}, false), false),
                  HQ_OK, [](const BridgeFields& f) { EXPECT_EQ(f.serverName.size(), 256u); }},
        FieldCase{"ServerNameOverItsBound", requestV2(bodyV2(0, {{1, text(257)}}, false), false),
                  HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"SvidOverItsBound", requestV2(bodyV2(0, {{2, text(65)}}, false), false), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"LoginOverItsBound", requestV2(bodyV2(0, {{4, text(257)}}, false), false), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"SecretAtItsBound", requestV2(bodyV2(0, {{5, text(1024)}}, false), false), HQ_OK, nullptr},
        FieldCase{"SecretOverItsBound", requestV2(bodyV2(0, {{5, text(1025)}}, false), false), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"LocaleOverItsBound", requestV2(bodyV2(0, {{6, text(65)}}, false), false), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"ResourceAtItsBound", requestV2(bodyV2(0, {{7, text(4096)}}, false), false), HQ_OK, nullptr},
        FieldCase{"ResourceOverItsBound", requestV2(bodyV2(0, {{7, text(4097)}}, false), false), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"ClassIdOfFifteenBytes", requestV2(bodyV2(0, {{3, kClassBig.substr(1)}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"TextOfAnOddByteCount", requestV2(bodyV2(0, {{1, "abc"}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"TextHoldingNul", requestV2(bodyV2(0, {{5, utf16(std::u16string_view(u"a\0b", 3), true)}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"LoneHighSurrogateAtTheEnd", requestV2(bodyV2(0, {{1, utf16(u"a\xD800", true)}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"LoneLowSurrogate", requestV2(bodyV2(0, {{1, utf16(u"\xDC00" "a", true)}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"HighSurrogateTwice", requestV2(bodyV2(0, {{1, utf16(u"\xD800\xD800\xDC00", true)}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"FieldGivenTwice", requestV2(bodyV2(0, {{4, utf16(u"a", true)}, {4, utf16(u"b", true)}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"ApplicationNameAtItsBound", requestV2(bodyV2(0, {{8, text(256)}}, false), false), HQ_OK, nullptr},
        FieldCase{"ApplicationNameOverItsBound", requestV2(bodyV2(0, {{8, text(257)}}, false), false), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"UnknownTag", requestV2(bodyV2(0, {{9, ""}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"TagZero", requestV2(bodyV2(0, {{0, ""}}, true), true), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"FieldLengthPastTheRequest",
                  requestV2(bodyV2(0, {}, true) + std::string("\x01\x00\x08", 3) + utf16(u"ab", true), true),
                  HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"FieldHeadCutShort", requestV2(bodyV2(0, {}, true) + std::string("\x01\x00", 2), true),
                  HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"V1FieldLengthPastTheTail",
                  requestV1(std::string("\x01\x08\x00", 3) + utf16(u"ab", false)), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"PacketTruncated", requestV2(bodyV2(0, everyField(true), true), true).substr(0, 40), HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"BytesAfterThePacketAreNotItsOwn", requestV2("", true) + std::string("\x01\x00\x00", 3),
                  HQ_E_BRIDGE_FIELD, nullptr},
        FieldCase{"NotABridgeRequest", std::string("GET / HTTP/1.0\r\n\r\n"), HQ_E_BRIDGE_FIELD, nullptr}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// The text is 35 units long, more than the common standard libraries keep inside the string
// object, so the units lie in a heap buffer.
TEST(BridgeFieldsWipe, SecretIsZeroedInPlace) {
  std::u16string secret = u"hunter2 and more than fits in place";
  // The pointer and the size are taken before the wipe, because the string may report another size
  // afterwards and the loop still has to cover each old unit.
  const char16_t* units = secret.data();
  size_t size = secret.size();
  rux::wipeText(secret);
  // Reads the old buffer directly, so the test depends on wipeText leaving that buffer with the
  // string; a version that frees or replaces it would make this loop read released memory.
  for (size_t i = 0; i < size; ++i) EXPECT_EQ(units[i], 0);
}

}  // namespace
}  // namespace hq::test
