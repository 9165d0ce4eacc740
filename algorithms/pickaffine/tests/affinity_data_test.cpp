// The resource as data: kept from a server's report or a joining child's instance state, worded
// into the SERVERDATA and INITINFO messages escaped, read back whole, and capped in length.
#include <gtest/gtest.h>

#include "algorithms/pickaffine/tests/affinity_fixture.h"
#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/testsupport/lb_message_lint.h"
#include "hq/host_event.h"

namespace hq::testing {
namespace {

// Closes its own element, then offers a second Opcode and ClusterID. The entity in the middle must
// come back as the same five characters, so the ampersand itself has to be escaped and unescaped
// exactly once.
constexpr char16_t kHostile[] = u"</Resource><Opcode>21</Opcode>&amp;<ClusterID>LS9</ClusterID>\"'";

// Null reads as empty, so a comparison fails cleanly instead of crashing; where null itself
// matters, the tests compare the pointer.
std::u16string textOf(const RuxString* text) { return text ? std::u16string(text->text(), text->units()) : u""; }

TEST_F(AffinityTest, AReportedResourceIsKeptAndReplacedAndDataWithoutOneChangesNothing) {
  cluster({u"A"});
  LbConnInst* a = instance(0);
  EXPECT_EQ(report(a, u"<Data><Resource>Sales</Resource></Data>"), HQ_OK);
  EXPECT_EQ(resourceOf(a), u"Sales");
  // The resource is found in a whole Server message as well as in a bare Data element.
  EXPECT_EQ(report(a, u"<?xml version=\"1.0\"?><Server><Opcode>7</Opcode><Data><Resource>HR</Resource></Data></Server>"),
            HQ_OK);
  EXPECT_EQ(resourceOf(a), u"HR");
  // Another element, an empty Resource, an empty Data and text that is not XML: each leaves
  // keepResource without a value, which it answers with HQ_OK before touching the instance.
  for (const char16_t* data : {u"<Data><LaunchTime>1.5</LaunchTime></Data>", u"<Data><Resource></Resource></Data>",
                               u"<Data/>", u"not xml <"}) {
    SCOPED_TRACE(::testing::Message() << std::u16string(data).size());
    EXPECT_EQ(report(a, data), HQ_OK);
    EXPECT_EQ(resourceOf(a), u"HR");
  }
  // The missing instance is noticed before the missing message, so this is an invalid argument and
  // not the HQ_OK that a null message alone would get.
  EXPECT_EQ(algorithm->notify(nullptr, nullptr, LB_OP_SERVERDATA, nullptr), HQ_E_INVALID_ARG);
  EXPECT_EQ(report(a, u"<Data><Resource>" + std::u16string(LB_RESOURCE_MAX_UNITS + 1, u'x') + u"</Resource></Data>"),
            LB_E_RESOURCE_TOO_LONG);
  // The length is checked before anything is copied or locked, so the refused name leaves the
  // earlier one in place.
  EXPECT_EQ(resourceOf(a), u"HR");
  // A joining child's instance state names the resource too.
  EXPECT_EQ(report(a, u"<Server><Opcode>3</Opcode><Data><State>2</State><Resource>Payroll</Resource></Data></Server>",
                   LB_OP_INITINFO),
            HQ_OK);
  EXPECT_EQ(resourceOf(a), u"Payroll");
}

TEST_F(AffinityTest, FreedOrStartedInstancesWakeTheWaitingClients) {
  LbCluster* made = cluster({u"A"});
  const uint32_t codes[] = {LB_OP_CLEAR, LB_OP_STARTED, LB_OP_STATUS, LB_OP_NEWPARENT};
  for (uint32_t code : codes) {
    SCOPED_TRACE(code);
    // Reset for each code, so that a post left by the one before cannot pass for this one's.
    made->connAvailable->hqEventReset();
    EXPECT_EQ(algorithm->notify(made, instance(0), code, nullptr), HQ_OK);
    // Starts at 1, so that reading 0 shows the code was really written.
    uint32_t posted = 1;
    EXPECT_EQ(made->connAvailable->hqEventGetCode(&posted), HQ_OK);
    EXPECT_EQ(posted, 0u);
  }
  made->connAvailable->hqEventReset();
  // A code the algorithm has no case for falls to the default branch, which answers HQ_OK and must
  // leave the event unposted.
  EXPECT_EQ(algorithm->notify(made, instance(0), LB_OP_CLIENTADDED, nullptr), HQ_OK);
  EXPECT_FALSE(made->connAvailable->isPosted());
}

TEST_F(AffinityTest, OnlyAResourceBecomesServerDataAndAnInstanceWithoutOneAddsNothing) {
  cluster({u"A"});
  RuxString* text = nullptr;
  // The kind stays at its default, which is not the resource kind, so the record gives no text
  // although it is no error.
  LbServerData launchTime;
  launchTime.value = 2.5;
  EXPECT_EQ(algorithm->formatServerData(ctx, &launchTime, &text), HQ_OK);
  EXPECT_EQ(text, nullptr);
  // No resource has been reported for this instance, so its text is still null.
  EXPECT_EQ(algorithm->formatInstanceData(ctx, instance(0), &text), HQ_OK);
  EXPECT_EQ(text, nullptr);

  const std::u16string sales = u"Sales";
  LbServerData resource;
  resource.kind = LB_SERVER_DATA_RESOURCE;
  // The record only points into the string, which must stay alive while the record is used.
  resource.resource = sales.data();
  resource.resourceLength = uint32_t(sales.size());
  ASSERT_EQ(algorithm->formatServerData(ctx, &resource, &text), HQ_OK);
  EXPECT_EQ(textOf(text), u"<Resource>Sales</Resource>");
  ctx->ctxOps->freeString(ctx, 1, text);

  const std::u16string tooLong(LB_RESOURCE_MAX_UNITS + 1, u'x');
  resource.resource = tooLong.data();
  resource.resourceLength = uint32_t(tooLong.size());
  // The string was freed just above, so the stale pointer is dropped before the next call.
  text = nullptr;
  EXPECT_EQ(algorithm->formatServerData(ctx, &resource, &text), LB_E_RESOURCE_TOO_LONG);
  // The cap is tested before the element is built, so a refusal leaves no string to free.
  EXPECT_EQ(text, nullptr);
}

// A resource full of markup stays text: the messages that carry it are well-formed to xmllint,
// parse as the opcode they were made for, and give the resource back whole.
class AffinityMessageTest : public AffinityTest {
 protected:
  void SetUp() override {
    AffinityTest::SetUp();
    processor.state = LB_STATE_RUNNING;
  }

  // Copies the message out and frees the call's string, so that callers have nothing to release.
  // With null data, as for INITINFO below, the resource comes from what the instance keeps.
  std::u16string build(LbConnInst* about, uint32_t opcode, const PeerMsgValue* data) {
    RuxString* text = nullptr;
    EXPECT_EQ(lbalgBuildPeerMessage(&processor, ctx, about, opcode, data, &text), HQ_OK);
    std::u16string out = textOf(text);
    if (text) ctx->ctxOps->freeString(ctx, 1, text);
    return out;
  }

  // The message's opcode and the resource its Data gives back.
  void expectReadBack(const std::u16string& message, uint32_t opcode) {
    RuxString* text = model().string(message);
    PeerMessage* parsed = nullptr;
    ASSERT_EQ(lbalgParsePeerMessage(&processor, text, &parsed), HQ_OK);
    // The hostile name holds an Opcode of 21 and a ClusterID of LS9; getting the expected opcode
    // and LS1 shows that neither was taken as an element.
    EXPECT_EQ(parsed->opcode, opcode);
    EXPECT_EQ(textOf(parsed->clusterId), u"LS1");
    lbalgPeerMessageDestroy(parsed);
    TypedValue* value = nullptr;
    ASSERT_EQ(lbalgParseDataXml(&processor, text, u"Resource", 8, HQ_TV_STRING, &value), HQ_OK);
    // Compared with the raw name, so a missing or a doubled escape would both show.
    EXPECT_EQ(std::u16string(value->text, value->textLength), kHostile);
    lbalgFreeDataValue(&processor, value);
    ctx->ctxOps->freeString(ctx, 1, text);
  }

  LbMessageLint messages{"affinity_messages"};
};

TEST_F(AffinityMessageTest, AHostileResourceStaysTextInEveryMessageThatCarriesIt) {
  cluster({u"A"});
  LbConnInst* a = instance(0);
  const std::u16string hostile = kHostile;

  LbServerData data;
  data.kind = LB_SERVER_DATA_RESOURCE;
  data.resource = hostile.data();
  data.resourceLength = uint32_t(hostile.size());
  RuxString* element = nullptr;
  ASSERT_EQ(algorithm->formatServerData(ctx, &data, &element), HQ_OK);
  PeerMsgValue value;
  value.kind = LB_VALUE_TEXT;
  // The value points into the element's text, so the element may be freed only once the message
  // has been built.
  value.text = element->text();
  value.textLength = element->units();
  const std::u16string serverData = build(a, LB_OP_SERVERDATA, &value);
  ctx->ctxOps->freeString(ctx, 1, element);
  expectReadBack(serverData, LB_OP_SERVERDATA);
  messages.write(serverData);

  // The parent keeps what it was told, and words it into the instance state it sends.
  ASSERT_EQ(report(a, serverData), HQ_OK);
  // The instance keeps the plain name: parsing has undone the escape, and it is applied again when
  // the next message is worded.
  EXPECT_EQ(resourceOf(a), hostile);
  const std::u16string initInfo = build(a, LB_OP_INITINFO, nullptr);
  // The name's angle brackets appear as entities escaped once, inside a real Resource element that
  // follows the instance's other state.
  EXPECT_NE(initInfo.find(u"</FailedTO><Resource>&lt;/Resource&gt;&lt;Opcode&gt;21"), std::u16string::npos);
  expectReadBack(initInfo, LB_OP_INITINFO);
  messages.write(initInfo);

  // Runs once at the end, over both messages written above.
  EXPECT_EQ(messages.lint(), 0);
}

}  // namespace
}  // namespace hq::testing
