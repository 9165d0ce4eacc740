// The two answers the hatcher writes itself, byte for byte, and the dotted IPv4 text the address
// form is made from.
#include <cstring>

#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/bridge/bridge_reply.h"
#include "hatcher/core/tests/byte_text.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "hq/text_converter.h"

namespace hq::testing {
namespace {

// The output converter of a host whose clients read one byte per unit: anything beyond ASCII is
// refused.
class AsciiConverter final : public TextConverter {
 public:
  // Works in UTF-16 units although the source length is in bytes: "srv.local" arrives as 18 bytes
  // and leaves as 9.
  Status convert(const void* source, uint64_t sourceBytes, void* destination, uint64_t capacity,
                 uint64_t* written, uint32_t) override {
    const auto* units = static_cast<const char16_t*>(source);
    const uint64_t count = sourceBytes / 2;
    // Checked before the first write, so a text that is too long leaves both the destination and
    // the written count untouched.
    if (count > capacity) return HQ_E_BUFFER_TOO_SMALL;
    for (uint64_t i = 0; i < count; ++i) {
      if (units[i] > 0x7f) return HQ_E_INVALID_ARG;
      static_cast<uint8_t*>(destination)[i] = uint8_t(units[i]);
    }
    *written = count;
    return HQ_OK;
  }
};

class BridgeReplyTest : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    conversation.state = &state;
    conversation.connection = &connection;
    // Stands in for the conversation's own failure entry and keeps just the status, so a test can
    // tell a reported failure from one that was merely returned.
    conversation.fail = [](BridgeConversation* self, Status status, uint32_t) -> uint8_t {
      self->finalStatus = status;
      return 0;
    };
    ctx.sink = &replies;
  }
  // The length goes over in UTF-16 units, not bytes, and without a terminator.
  Status hostPort(const std::u16string& host, uint32_t port) {
    return shtcBridgeReplyHostPort(&conversation, &ctx, host.data(), uint32_t(host.size()), port);
  }

  FakeConnection connection;
  BridgeConversation conversation;
  CallCtx ctx{};
  RecordingSink replies;
  AsciiConverter ascii;
};

// HQ_E_NO_MORE is the result of a reply that went out, not a failure, which is why the final
// status stays HQ_OK. The port follows the octets high byte first: 0x2109 becomes 0x21, 0x09.
TEST_F(BridgeReplyTest, AddressFormIsSevenBytes) {
  const uint8_t octets[4] = {10, 1, 2, 3};
  EXPECT_EQ(shtcBridgeReplyAddress(&conversation, octets, 0x2109), HQ_E_NO_MORE);
  EXPECT_EQ(connection.sent, bytes({4, 0x0a, 0x01, 0x02, 0x03, 0x21, 0x09}));
  EXPECT_EQ(conversation.replied, 1);
  EXPECT_EQ(conversation.finalStatus, HQ_OK);
}

// The form is the byte 6, a four-byte unit count, the host bytes and a four-byte port, both
// numbers high byte first: 5000 is 0x1388 and ends the reply as 0, 0, 0x13, 0x88. In the UTF-8
// case the count says 2 while three host bytes follow, so the count can't be used as a byte
// length.
TEST_F(BridgeReplyTest, HostPortFormCountsUnitsAndSendsConvertedBytes) {
  struct Case {
    const char* what;
    TextConverter* converter;
    std::u16string host;
    std::string expected;
  } const cases[] = {
      {"empty host: 9 bytes", &ascii, u"", bytes({6, 0, 0, 0, 0, 0, 0, 0x13, 0x88})},
      {"host through the converter", &ascii, u"srv.local",
       bytes({6, 0, 0, 0, 9}) + "srv.local" + bytes({0, 0, 0x13, 0x88})},
      // Without a converter of its own the hatcher's clients read UTF-8: the count stays in units.
      {"no converter: UTF-8", nullptr, u"h\u00e9",
       bytes({6, 0, 0, 0, 2, 'h', 0xc3, 0xa9, 0, 0, 0x13, 0x88})},
  };
  // The cases share one connection and conversation, so the sent bytes and the replied mark are
  // cleared first; otherwise an earlier reply would satisfy the checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection.reset();
    conversation.replied = 0;
    state.converter = c.converter;
    EXPECT_EQ(hostPort(c.host, 5000), HQ_E_NO_MORE);
    EXPECT_EQ(connection.sent, c.expected);
    EXPECT_EQ(conversation.replied, 1);
  }
}

// The replied mark is set even though the send failed: it tells that an answer was tried, not that
// the client got it.
TEST_F(BridgeReplyTest, FailedSendIsReturned) {
  connection.sendsLeft = 0;
  state.converter = &ascii;
  EXPECT_EQ(hostPort(u"a", 1), HQ_E_CLOSED);
  EXPECT_EQ(conversation.replied, 1);
}

TEST_F(BridgeReplyTest, HostTheConverterRefusesIsReportedAndNothingSent) {
  state.converter = &ascii;
  const std::u16string tooLong(292, u'a');  // 292 bytes: one beyond the form's room
  struct Case {
    const char* what;
    std::u16string host;
    uint8_t masked;
    const char16_t* shown;
  } const cases[] = {
      {"not convertible", u"h\u00e9", 0, u"h\u00e9"},
      {"masked address", u"h\u00e9", 1, u"<IP address>"},
      {"beyond 291 bytes", tooLong, 0, u"aaaa"},
  };
  // The posts and the final status start fresh for each case, since all three end with the same
  // code and a leftover would hide a missing report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replies.posts.clear();
    conversation.finalStatus = HQ_OK;
    state.maskIdentities = c.masked;
    EXPECT_EQ(hostPort(c.host, 5000), SHTC_E_RECONNECT_LISTEN);
    EXPECT_TRUE(connection.sent.empty());
    EXPECT_EQ(conversation.finalStatus, SHTC_E_RECONNECT_LISTEN);
    // An ASSERT, because the lines below index the second post and must not run when it is absent.
    ASSERT_EQ(replies.posts.size(), 2u);
    EXPECT_EQ(replies.posts[1].msgId, SHTC_E_RECONNECT_LISTEN);
    EXPECT_EQ(replies.posts[1].severity, HQ_SEV_ERROR);
    // A substring search: "aaaa" is enough to recognise the long host, and with masking on the
    // placeholder has to appear in place of the host.
    EXPECT_NE(replies.posts[1].text.find(c.shown), std::u16string::npos);
  }
}

// The refused texts cover a part above 255, too few or too many parts, empty parts, a leading
// zero, a sign and trailing characters.
TEST(BridgeDottedIPv4, WholeTextOfFourDecimalPartsOnly) {
  struct Case {
    const char16_t* text;
    bool valid;
    uint8_t octets[4];
  } const cases[] = {
      {u"10.1.2.3", true, {10, 1, 2, 3}},
      {u"0.0.0.0", true, {0, 0, 0, 0}},
      {u"255.255.255.255", true, {255, 255, 255, 255}},
      {u"1.2.3", false, {}},
      {u"256.1.1.1", false, {}},
      {u"300.1.2", false, {}},
      {u"1..2.3", false, {}},
      {u".1.2.3", false, {}},
      {u"1.2.3.", false, {}},
      {u"1.2.3.4x", false, {}},
      {u"1.2.3.4.5", false, {}},
      {u"1.2.3.1000", false, {}},
      {u"01.2.3.4", false, {}},
      {u"1.2.-3.4", false, {}},
      {u"", false, {}},
  };
  for (const Case& c : cases) {
    const std::u16string text(c.text);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    uint8_t octets[4] = {};
    EXPECT_EQ(shtcDottedIPv4(text.data(), uint32_t(text.size()), octets), c.valid);
    // Octets are compared for valid texts only; what a refused text leaves in them is not part of
    // the contract tested here.
    if (c.valid) {
      EXPECT_EQ(std::memcmp(octets, c.octets, 4), 0);
    }
  }
}

}  // namespace
}  // namespace hq::testing
