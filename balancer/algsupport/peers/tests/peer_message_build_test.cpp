// Writing peer messages: each opcode's text exactly as the format gives it, in both header forms,
// the values a version-0 peer cannot take, INITINFO's instance text and the process messages.
#include <initializer_list>

#include "balancer/algsupport/data/lb_xml_escape.h"
#include "balancer/algsupport/peers/tests/peer_message_fixture.h"
#include "balancer/model/lb_clock.h"
#include "hq/kernel.h"
#include "hq/logger.h"

namespace hq::testing {
namespace {

// The two headers of the format, as it writes them; Data goes between "</Opcode>" and "</Server>".
constexpr std::u16string_view kPeerIdTemplate =
    u"<?xml version=\"1.0\"?><Server><PeerID>%s</PeerID><ClusterID>%s</ClusterID><ServerID>%s</ServerID>"
    u"<ConnID>%s</ConnID><Opcode>%u</Opcode></Server>";
// The form a version 0 peer gets. HatcherID is three letters longer than PeerID and stands in both
// its tags, which makes this template 6 units longer than the other (149 against 143).
constexpr std::u16string_view kHatcherIdTemplate =
    u"<?xml version=\"1.0\"?><Server><HatcherID>%s</HatcherID><ClusterID>%s</ClusterID>"
    u"<ServerID>%s</ServerID><ConnID>%s</ConnID><Opcode>%u</Opcode></Server>";
// Data of an INITINFO message. State is written in decimal, while FailedTO is sixteen hexadecimal
// digits, so a deadline of 0 becomes sixteen zeros and not a single one.
constexpr std::u16string_view kInstanceTemplate =
    u"<State>%lu</State><FailedTO>%.*s</FailedTO><UUID>%.*s</UUID><CurrConnections>%u</CurrConnections>"
    u"<PendConnections>%u</PendConnections><TotalConnections>%u</TotalConnections>";

// The template with its conversions (%s, %.*s, %u, %lu, %d) replaced by the values in order.
std::u16string fill(std::u16string_view format, std::initializer_list<std::u16string_view> values) {
  // Copies the format and puts the next value in place of each conversion. The caller passes one
  // value per conversion, already as text; no number formatting happens here.
  std::u16string out;
  auto value = values.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out.push_back(format[i]);
      continue;
    }
    // A conversion ends at its first s, u or d, so the search steps over the ".*" of "%.*s" and
    // the "l" of "%lu". Setting i to that letter lets the loop's ++i go on right behind it.
    const size_t end = format.find_first_of(u"sud", i);
    out.append(*value++);
    i = end;
  }
  // A value left over means the template has fewer conversions than the test believed, which would
  // otherwise pass unnoticed.
  EXPECT_EQ(value, values.end());
  return out;
}

// The header template with the Data part put in before "</Server>".
std::u16string withData(std::u16string_view header, std::u16string_view data) {
  std::u16string out(header);
  // "</Server>" is 9 units long, so the insertion point lies just before it. Empty data leaves the
  // header as it was, which the cases without a Data element rely on.
  out.insert(out.size() - 9, data);
  return out;
}

// Digits and the minus sign are ASCII, so widening each char to a UTF-16 unit gives the same text.
std::u16string decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Gives both instances the same known UUID and the local one three different client counts (3, 1
// and 7), so that two counts written in each other's place would show up.
class PeerMessageBuildTest : public PeerMessageTest {
 protected:
  void SetUp() override {
    PeerMessageTest::SetUp();
    for (LbConnInst* instance : {localInstance, remoteInstance}) std::copy(kUuid, kUuid + 16, instance->uuid);
    localInstance->currentClients = 3;
    localInstance->pendingClients = 1;
    localInstance->totalClients = 7;
  }

  // The client user the process messages name, for this thread.
  static void setClientUser(const char16_t* user) {
    // 15 is the length of "Client.UserName". The value belongs to the diagnostic context of the
    // calling thread, so the message must be built on the thread that set it.
    hqKernel->loggerService()->hqDiagContext(1)->hqDiagSet(u"Client.UserName", 15, user, 0);
  }
};

// Guards the expected texts themselves, since a typing slip in a template would make the other
// tests compare with a wrong format. The Data part "<Data>%lu</Data>" adds 16 units (149 + 16 =
// 165) and "<Data>%.*s</Data>" adds 17 (149 + 17 = 166).
TEST_F(PeerMessageBuildTest, TheTemplatesHaveTheirLengths) {
  EXPECT_EQ(kPeerIdTemplate.size(), 143u);
  EXPECT_EQ(kHatcherIdTemplate.size(), 149u);
  EXPECT_EQ(withData(kHatcherIdTemplate, u"<Data>%lu</Data>").size(), 165u);
  EXPECT_EQ(withData(kHatcherIdTemplate, u"<Data>%.*s</Data>").size(), 166u);
  EXPECT_EQ(withData(kPeerIdTemplate, u"<Data>%lu</Data>").size(), 159u);
  EXPECT_EQ(withData(kPeerIdTemplate, u"<Data>%.*s</Data>").size(), 160u);
}

TEST_F(PeerMessageBuildTest, EachOpcodeIsWrittenByItsTemplate) {
  const PeerMsgValue launch = text(u"<LaunchTime>2.500000</LaunchTime>");
  const PeerMsgValue expired = number(4);
  // A negative status shows that opcode 12 writes its number signed, while the count of opcode 11
  // goes out as a plain unsigned number.
  const PeerMsgValue status = number(-2147024891);
  const PeerMsgValue parent = text(u"HT2_@h2");
  const PeerMsgValue oldHost = text(u"h2.old");
  // State 2 is the running state the fixture gave the local instance. No retry time was set, hence
  // the zeros in FailedTO.
  const std::u16string instanceText =
      fill(kInstanceTemplate, {u"2", u"0000000000000000", kUuidText, u"3", u"1", u"7"});
  struct Case {
    uint32_t opcode;
    const PeerMsgValue* data;
    std::u16string dataPart;  // filled Data template; "" for none
  };
  // Opcodes 12 and 14 appear twice: with null data they still make a message, just without a Data
  // element. Opcode 16 has no User element here because no client user is set.
  const Case cases[] = {
      {1, nullptr, u""},
      {3, nullptr, fill(u"<Data>%.*s</Data>", {instanceText})},
      {4, nullptr, u""},
      {5, nullptr, u""},
      {6, nullptr, u""},
      {7, &launch, fill(u"<Data>%.*s</Data>", {u"<LaunchTime>2.500000</LaunchTime>"})},
      {8, nullptr, u""},
      {9, nullptr, u""},
      {10, nullptr, u""},
      {11, &expired, fill(u"<Data>%lu</Data>", {u"4"})},
      {12, &status, fill(u"<Data><Status>%d</Status></Data>", {u"-2147024891"})},
      {12, nullptr, u""},
      {14, &parent, fill(u"<Data><NewParent>%.*s</NewParent></Data>", {u"HT2_@h2"})},
      {14, nullptr, u""},
      {16, nullptr, fill(u"<Data><UUID>%.*s</UUID></Data>", {kUuidText})},
      {17, nullptr, fill(u"<Data><UUID>%.*s</UUID></Data>", {kUuidText})},
      {19, nullptr, fill(u"<Data><UUID>%.*s</UUID></Data>", {kUuidText})},
      {20, &parent, fill(u"<Data><NewParent>%.*s</NewParent></Data>", {u"HT2_@h2"})},
      {21, nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    const std::u16string header =
        fill(kPeerIdTemplate, {u"HT1_@h1", u"LS1", u"S1", u"EP1_!HT1_@h1", decimal(c.opcode)});
    // No status pointer is passed, so build itself also expects HQ_OK for each case.
    EXPECT_EQ(build(localInstance, c.opcode, c.data), withData(header, c.dataPart));
  }
  // A host-name update speaks for the renamed peer.
  EXPECT_EQ(build(remoteInstance, 18, &oldHost),
            withData(fill(kPeerIdTemplate, {u"HT2_@h2", u"LS1", u"S1", u"EP1_!HT2_@h2", u"18"}),
                     u"<Data><OldHost>h2.old</OldHost></Data>"));
}

// 0 and 22 are the values just outside the range 1 to 21, and 0xFFFFFFFF is the largest an opcode
// can hold; 2, 13 and 15 lie inside it but have no message. All of them must give HQ_OK with a
// null text, which build checks because no status pointer is passed.
TEST_F(PeerMessageBuildTest, OpcodesWithoutAMessageGiveNoTextAndNoError) {
  for (uint32_t opcode : {0u, 2u, 13u, 15u, 22u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(build(localInstance, opcode), std::nullopt);
  }
  // SERVERDATA without the algorithm's text has nothing to tell.
  EXPECT_EQ(build(localInstance, 7), std::nullopt);
}

TEST_F(PeerMessageBuildTest, AVersionZeroPeerGetsTheHatcherIdFormOrNothing) {
  // The form follows the peer of the instance the message is about, so the version is set on the
  // remote peer and the loop builds for remoteInstance.
  remote->remoteVersion = 0;
  const PeerMsgValue value = text(u"HT1_@h1");
  for (uint32_t opcode = 1; opcode <= 21; ++opcode) {
    SCOPED_TRACE(opcode);
    Status status = HQ_OK;
    const std::optional<std::u16string> message = build(remoteInstance, opcode, &value, &status);
    // Splits the 21 opcodes into three outcomes: the ones version 0 knows are written, 2, 13 and
    // 15 stay silent with HQ_OK as for a newer peer, and the rest (12, 14 and 16 to 20) are
    // refused with HQ_E_INVALID_ARG.
    const bool known = opcode == 1 || (opcode >= 3 && opcode <= 11) || opcode == 21;
    const bool silent = opcode == 2 || opcode == 13 || opcode == 15;
    if (silent) {
      EXPECT_EQ(status, HQ_OK);
      EXPECT_EQ(message, std::nullopt);
    } else if (!known) {
      EXPECT_EQ(status, HQ_E_INVALID_ARG);
      EXPECT_EQ(message, std::nullopt);
    } else {
      ASSERT_EQ(status, HQ_OK);
      ASSERT_TRUE(message.has_value());
      // In this form ConnID is the bare endpoint id, EP1, and not the instance key EP1_!HT2_@h2.
      // The peer named is the local hatcher, although the instance belongs to the remote peer.
      const std::u16string head = fill(kHatcherIdTemplate, {u"HT1_@h1", u"LS1", u"S1", u"EP1", decimal(opcode)});
      // Compares just the part before "</Server>", since some of these opcodes, such as 3, put a
      // Data element there.
      EXPECT_EQ(message->substr(0, head.size() - 9), head.substr(0, head.size() - 9));
    }
  }
}

// The algorithm's own element goes between FailedTO and UUID, unescaped because it is markup. A
// count of -2 is written as 0: the field is unsigned, and a negative value would read as a huge
// one.
TEST_F(PeerMessageBuildTest, TheInstanceTextCarriesTheAlgorithmsElementAndCountsNotBelowZero) {
  InstanceTextAlgorithm algorithm(&processor);
  cluster->algorithm = &algorithm;
  localInstance->currentClients = -2;
  localInstance->state = LB_INST_FAILED;
  const std::u16string instanceText = fill(
      u"<State>%lu</State><FailedTO>%.*s</FailedTO>%.*s<UUID>%.*s</UUID><CurrConnections>%u</CurrConnections>"
      u"<PendConnections>%u</PendConnections><TotalConnections>%u</TotalConnections>",
      {u"3", u"0000000000000000", u"<Resource>r1</Resource>", kUuidText, u"0", u"1", u"7"});
  EXPECT_EQ(build(localInstance, LB_OP_INITINFO),
            withData(fill(kPeerIdTemplate, {u"HT1_@h1", u"LS1", u"S1", u"EP1_!HT1_@h1", u"3"}),
                     u"<Data>" + instanceText + u"</Data>"));
  // The algorithm lives on this test's stack, so the cluster must let go of it before the test
  // returns and the fixture is torn down.
  cluster->algorithm = nullptr;
}

// FailedTO crosses hatchers in realtime milliseconds: the local deadline a minute ahead is written
// as the realtime a minute ahead, and read back as about the same local deadline.
TEST_F(PeerMessageBuildTest, TheRetryTimeTravelsAsRealtime) {
  const uint64_t deadline = lbNowMs() + 60000;
  localInstance->retryAt = deadline;
  const std::optional<std::u16string> message = build(localInstance, LB_OP_INITINFO);
  ASSERT_TRUE(message.has_value());
  // "<FailedTO>" is 10 units long, so this is the position of the first digit.
  const size_t at = message->find(u"<FailedTO>") + 10;
  const std::u16string digits = message->substr(at, 16);
  // Finding the end tag exactly 16 units on proves that the number is padded to its full width.
  EXPECT_EQ(message->substr(at + 16, 11), u"</FailedTO>");
  uint64_t written = 0;
  for (char16_t unit : digits) {
    ASSERT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F')) << char(unit);
    // Reads upper-case hexadecimal by hand, independently of the parser: "1A" gives 1, then 1 * 16
    // + 10 = 26.
    written = written * 16 + (unit <= u'9' ? unit - u'0' : unit - u'A' + 10);
  }
  // hqTimeNow counts in seconds, the message in milliseconds. The second of tolerance below covers
  // the time that passes between the separate clock readings.
  const uint64_t realtimeNow = static_cast<uint64_t>(hqTimeNow(nullptr) * 1000.0);
  EXPECT_NEAR(double(written), double(realtimeNow + 60000), 1000.0);
  EXPECT_NEAR(double(lbRealtimeToDeadlineMs(written)), double(deadline), 1000.0);
  // A time already past is now; no time stays none.
  EXPECT_NEAR(double(lbRealtimeToDeadlineMs(realtimeNow - 5000)), double(lbNowMs()), 1000.0);
  // 0 means no retry time on both sides, so neither conversion may turn it into a real moment.
  EXPECT_EQ(lbRealtimeToDeadlineMs(0), 0u);
  EXPECT_EQ(lbDeadlineToRealtimeMs(0), 0u);
}

// A process is an instance with a parent. PROCESSADDED names the parent's key (EP1_!HT1_@h1) as
// ConnID and tells the process by its UUID, while CLIENTADDED about the same record names the
// process's own key, ending in _#P1.
TEST_F(PeerMessageBuildTest, AProcessMessageNamesItsConnectionAndTheClientUser) {
  LbConnInst process;
  process.endpoint = endpoint;
  process.peer = local;
  process.id = model().string(u"EP1_!HT1_@h1_#P1");
  process.parent = localInstance;
  std::copy(kUuid, kUuid + 16, process.uuid);
  setClientUser(u"al<i>ce & bob");
  const std::optional<std::u16string> added = build(&process, LB_OP_PROCESSADDED);
  // The user is read while the message is built, so it can be cleared before the checks; left set,
  // it would reach later messages built on this thread.
  setClientUser(nullptr);
  EXPECT_EQ(added, withData(fill(kPeerIdTemplate, {u"HT1_@h1", u"LS1", u"S1", u"EP1_!HT1_@h1", u"16"}),
                            fill(u"<Data><UUID>%.*s</UUID><User>%.*s</User></Data>",
                                 {kUuidText, u"al&lt;i&gt;ce &amp; bob"})));
  // Another opcode about the process names the process itself.
  EXPECT_EQ(build(&process, LB_OP_CLIENTADDED),
            fill(kPeerIdTemplate, {u"HT1_@h1", u"LS1", u"S1", u"EP1_!HT1_@h1_#P1", u"6"}));
  // The record is a local variable outside the model, so its id has to be freed here.
  ctx->ctxOps->freeString(ctx, 1, process.id);
}

TEST(PeerMessageValueTest, ValuesAreEscapedAsElementContent) {
  struct Case {
    std::u16string value, written;
  };
  // Quotes stay because the text is element content, not an attribute. A carriage return becomes a
  // reference since XML parsers turn a bare CR LF into LF. Units that XML 1.0 forbids, and
  // surrogates without their partner, become U+FFFD, while a whole pair is kept.
  const Case cases[] = {
      {u"plain HT1_@h1 \"q\" 'a'", u"plain HT1_@h1 \"q\" 'a'"},
      {u"</ID><Opcode>14</Opcode>", u"&lt;/ID&gt;&lt;Opcode&gt;14&lt;/Opcode&gt;"},
      {u"a&amp;b", u"a&amp;amp;b"},
      {u"l1\r\nl2\tx", u"l1&#13;\nl2\tx"},
      {u"c\x01\x1F\xFFFE\xFFFF.", u"c\xFFFD\xFFFD\xFFFD\xFFFD."},
      {u"pair \xD83D\xDE00 lone \xD83D. \xDE00", u"pair \xD83D\xDE00 lone \xFFFD. \xFFFD"},
      {u"end \xD83D", u"end \xFFFD"},
  };
  for (const Case& c : cases) {
    // The "<" already in the output must survive as it is: the function appends and escapes just
    // what it is given.
    std::u16string out = u"<";
    lbXmlEscapeAppend(out, c.value.data(), c.value.size());
    EXPECT_EQ(out, u"<" + c.written);
  }
}

TEST_F(PeerMessageBuildTest, RefusalsLeaveNoText) {
  struct Case {
    const char* what;
    uint32_t state;
    uint32_t opcode;
    bool withData;
    Status status;
  };
  const PeerMsgValue value = text(u"h1.old");
  // Two kinds of refusal: the processor state is refused whatever the opcode, and opcodes 18 and
  // 11 need their value. That differs from 12 and 14, which leave Data out when given null, and
  // from 7, which makes no message.
  const Case cases[] = {
      {"stopped", LB_STATE_STOPPED, LB_OP_CLIENTADDED, false, LB_E_PEER_NOT_CONNECTED},
      {"stopping", LB_STATE_STOPPING, LB_OP_INITINFO, false, LB_E_PEER_NOT_CONNECTED},
      {"host-name update without the old name", LB_STATE_RUNNING, LB_OP_HOSTNAMEUPDATE, false, HQ_E_INVALID_ARG},
      {"expired pending clients without their number", LB_STATE_RUNNING, LB_OP_PENDINGEXPIRED, false,
       HQ_E_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    processor.state = c.state;
    Status status = HQ_OK;
    EXPECT_EQ(build(localInstance, c.opcode, c.withData ? &value : nullptr, &status), std::nullopt);
    EXPECT_EQ(status, c.status);
  }
  processor.state = LB_STATE_RUNNING;
}

TEST_F(PeerMessageBuildTest, ARuntimeStringFailureIsTheCallsError) {
  // With no strings left, the first runtime string asked for fails. The error must come back as
  // the call's status and also stand in the context's resultCode.
  contexts.stringsLeft = 0;
  Status status = HQ_OK;
  EXPECT_EQ(build(localInstance, LB_OP_CLIENTADDED, nullptr, &status), std::nullopt);
  EXPECT_EQ(status, HQ_E_NOMEM);
  EXPECT_EQ(ctx->resultCode, HQ_E_NOMEM);
  contexts.stringsLeft = INT64_MAX;
}

}  // namespace
}  // namespace hq::testing
