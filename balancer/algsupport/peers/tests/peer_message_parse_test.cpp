// Reading peer messages: every message the writer makes reads back to what it was made of, names
// are taken in any case, the Data kinds are told apart, hostile texts are refused or read as
// values, and nothing is left behind on any path.
#include <cstring>

#include "balancer/algsupport/peers/tests/peer_message_fixture.h"

namespace hq::testing {
namespace {

// Adds leak accounting to the fixture: a baseline of live pool blocks and held runtime strings is
// taken, and a test compares both with it after the parser's work is undone.
class PeerMessageParseTest : public PeerMessageTest {
 protected:
  void SetUp() override {
    // The base fixture builds the model first, so that its own blocks and strings count as part of
    // the baseline.
    PeerMessageTest::SetUp();
    takeBaseline();
  }
  // What exists now is the baseline of expectNothingLeft.
  void takeBaseline() {
    // Call this again after creating model objects or strings in a test; otherwise they would be
    // reported as left behind by the parser.
    livePool = pool.live();
    liveStrings = contexts.stringsHeld.load();
  }
  // Nothing the parser made is left.
  void expectNothingLeft() {
    EXPECT_EQ(pool.live(), livePool);
    EXPECT_EQ(contexts.stringsHeld.load(), liveStrings);
  }
  // Parses a message that must read; destroy it with lbalgPeerMessageDestroy.
  PeerMessage* read(std::u16string_view text) {
    // Stays null when parsing fails, and the failed EXPECT does not stop the test, so callers
    // check the pointer with ASSERT_NE before using it.
    PeerMessage* message = nullptr;
    EXPECT_EQ(parse(text, &message), HQ_OK);
    return message;
  }

  size_t livePool = 0;
  int liveStrings = 0;
};

// Writer and parser are checked against each other for opcodes 1 to 21. A change of format made on
// one side alone fails here.
TEST_F(PeerMessageParseTest, EveryBuiltMessageReadsBack) {
  std::copy(kUuid, kUuid + 16, localInstance->uuid);
  localInstance->currentClients = 3;
  localInstance->pendingClients = 1;
  localInstance->totalClients = 7;
  const PeerMsgValue launch = text(u"<LaunchTime>2.500000</LaunchTime>");
  const PeerMsgValue expired = number(4);
  const PeerMsgValue status = number(-5);
  const PeerMsgValue name = text(u"HT2_@h2");
  for (uint32_t opcode = 1; opcode <= 21; ++opcode) {
    SCOPED_TRACE(opcode);
    // Opcodes 7, 11 and 12 get a value of their own kind; the others get a name, which those
    // without a value ignore.
    const PeerMsgValue* data = opcode == 7 ? &launch : opcode == 11 ? &expired : opcode == 12 ? &status : &name;
    const std::optional<std::u16string> built = build(localInstance, opcode, data);
    if (opcode == 2 || opcode == 13 || opcode == 15) {
      EXPECT_EQ(built, std::nullopt);
      continue;
    }
    ASSERT_TRUE(built.has_value());
    PeerMessage* message = read(*built);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->processor, &processor);
    EXPECT_EQ(message->opcode, opcode);
    EXPECT_EQ(str(message->peerId), u"HT1_@h1");
    EXPECT_EQ(str(message->clusterId), u"LS1");
    EXPECT_EQ(str(message->serverId), u"S1");
    EXPECT_EQ(str(message->connId), u"EP1_!HT1_@h1");
    switch (opcode) {
      case LB_OP_INITINFO:
        ASSERT_EQ(message->dataKind, LB_DATA_INSTANCE);
        EXPECT_EQ(message->instance->state, LB_INST_RUNNING);
        EXPECT_EQ(std::memcmp(message->instance->uuid, kUuid, 16), 0);
        EXPECT_EQ(message->instance->currentClients, 3);
        EXPECT_EQ(message->instance->pendingClients, 1);
        EXPECT_EQ(message->instance->totalClients, 7);
        // The sixteen zeros of FailedTO read back as no retry time.
        EXPECT_EQ(message->instance->retryAt, 0u);
        break;
      case LB_OP_PENDINGEXPIRED:
        EXPECT_EQ(message->dataKind, LB_DATA_NUMBER);
        EXPECT_EQ(message->number, 4u);
        break;
      case LB_OP_SERVERDATA:
      case LB_OP_STATUS:
      case LB_OP_NEWPARENT:
      case LB_OP_HOSTNAMEUPDATE:
      case LB_OP_NEWPARENTNOTICE:
        // Named values, read with lbalgParseDataXml.
        EXPECT_EQ(message->dataKind, LB_DATA_INSTANCE);
        break;
      case LB_OP_PROCESSADDED:
      case LB_OP_PROCESSENDED:
      case LB_OP_REGISTERED:
        EXPECT_EQ(message->dataKind, LB_DATA_NONE_OR_UUID);
        ASSERT_NE(message->uuidText, nullptr);
        // uuidText has no terminator, so the length of 36 must be given when it is copied.
        EXPECT_EQ(std::u16string(message->uuidText, 36), kUuidText);
        break;
      default:
        EXPECT_EQ(message->dataKind, LB_DATA_NONE_OR_UUID);
        EXPECT_EQ(message->uuidText, nullptr);
        EXPECT_EQ(message->instance, nullptr);
    }
    lbalgPeerMessageDestroy(message);
  }
  expectNothingLeft();
}

// Values that look like markup stay values: a crafted id cannot add an element or change another.
TEST_F(PeerMessageParseTest, MarkupInValuesStaysInItsValue) {
  // Tries to close its element, slip in an Opcode and reopen the element. The "&amp;" must not be
  // decoded twice, and the carriage return survives reading only because the writer sends it as a
  // reference.
  const std::u16string hostile = u"x</ClusterID><Opcode>14</Opcode><ClusterID>&amp;y\r\"'";
  LbConnInst* instance = craftedInstance(hostile);
  const PeerMsgValue newParent = text(hostile);
  // The crafted cluster, peer and endpoint were made after SetUp took its baseline, so it is taken
  // again here.
  takeBaseline();
  // The first opcode has the text in the header alone; the second carries it inside Data as well.
  for (uint32_t opcode : {LB_OP_CLIENTADDED, LB_OP_NEWPARENT}) {
    SCOPED_TRACE(opcode);
    const std::optional<std::u16string> built = build(instance, opcode, &newParent);
    ASSERT_TRUE(built.has_value());
    PeerMessage* message = read(*built);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->opcode, opcode);
    EXPECT_EQ(str(message->clusterId), hostile);
    EXPECT_EQ(str(message->serverId), hostile);
    // The peer id is derived from the host id and the machine, and the instance key below from the
    // endpoint id and that peer id, so the hostile text appears twice in connId.
    EXPECT_EQ(str(message->peerId), hostile + u"_@h3");
    EXPECT_EQ(str(message->connId), hostile + u"_!" + hostile + u"_@h3");
    lbalgPeerMessageDestroy(message);
  }
  expectNothingLeft();
}

TEST_F(PeerMessageParseTest, NamesAreReadInAnyCaseAndTheLaterOneWins) {
  // hatcherid and PEERID fill the same field, and the second one replaces the first, as the second
  // ClusterID does. The replaced strings must be freed, which the check at the end of the test
  // proves.
  PeerMessage* message = read(
      u"<server><hatcherid>HT9_@h9</hatcherid><PEERID>HT1_@h1</PEERID><clusterid>LS0</clusterid>"
      u"<ClusterID>LS1</ClusterID><serverID>S1</serverID><connid>EP1</connid><opcode>4</opcode>"
      u"<Unknown>x</Unknown><ConnID/></server>");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(str(message->peerId), u"HT1_@h1");
  EXPECT_EQ(str(message->clusterId), u"LS1");
  EXPECT_EQ(str(message->serverId), u"S1");
  EXPECT_EQ(str(message->connId), u"EP1");  // an element without text is ignored
  EXPECT_EQ(message->opcode, 4u);
  lbalgPeerMessageDestroy(message);

  // Nothing is required: the receiver decides.
  message = read(u"<Server/>");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->opcode, 0u);
  EXPECT_EQ(message->clusterId, nullptr);
  EXPECT_EQ(message->peerId, nullptr);
  lbalgPeerMessageDestroy(message);
  expectNothingLeft();
}

TEST_F(PeerMessageParseTest, TheDataKindFollowsTheFirstChildOfData) {
  struct Case {
    const char* what;
    std::u16string data;
    void (*check)(const PeerMessage&);
  };
  // The first child of Data decides: text makes a number, a UUID element a process, another
  // element an instance. Later children do not change that, which is why a UUID followed by User
  // keeps its text while a UUID after TotalConnections is turned into bytes.
  const Case cases[] = {
      {"a number", u"<Data>42</Data>",
       [](const PeerMessage& m) {
         EXPECT_EQ(m.dataKind, LB_DATA_NUMBER);
         EXPECT_EQ(m.number, 42u);
       }},
      {"a process with its user", u"<Data><UUID>0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9</UUID><User>u1</User></Data>",
       [](const PeerMessage& m) {
         EXPECT_EQ(m.dataKind, LB_DATA_NONE_OR_UUID);
         ASSERT_NE(m.uuidText, nullptr);
         // A process UUID is kept as it was sent, in lower case here, so whoever compares such
         // texts has to allow for both cases.
         EXPECT_EQ(std::u16string(m.uuidText, 36), u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
         EXPECT_EQ(m.instance, nullptr);
       }},
      {"an instance, hexadecimal of both cases, in another order",
       u"<Data><TotalConnections>9</TotalConnections><FailedTO>00000000000000019</FailedTO>"
       u"<uuid>0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9</uuid><State>3</State><Extra>e</Extra>"
       u"<CurrConnections>2</CurrConnections><PendConnections>1</PendConnections></Data>",
       [](const PeerMessage& m) {
         ASSERT_EQ(m.dataKind, LB_DATA_INSTANCE);
         // The digits are hexadecimal: 19 is 1 * 16 + 9 = 25, not nineteen.
         EXPECT_EQ(m.instance->retryAt, 0x19u);
         EXPECT_EQ(m.instance->state, 3u);
         EXPECT_EQ(m.instance->currentClients, 2);
         EXPECT_EQ(m.instance->pendingClients, 1);
         EXPECT_EQ(m.instance->totalClients, 9);
         // The first three groups are stored with their low byte first, so "0a1b2c3d" becomes 3D
         // 2C 1B 0A; the last two keep the order of the text.
         EXPECT_EQ(std::memcmp(m.instance->uuid, kUuid, 16), 0);
       }},
      {"a retry time in lower case up to its first other unit", u"<Data><FailedTO>00000000000000aBz7</FailedTO></Data>",
       [](const PeerMessage& m) {
         ASSERT_EQ(m.dataKind, LB_DATA_INSTANCE);
         // Reading stops at the "z", so "aB" gives 10 * 16 + 11 = 171 and the 7 behind it does not
         // count.
         EXPECT_EQ(m.instance->retryAt, 0xABu);
       }},
      {"a named value", u"<Data><NewParent>HT2_@h2</NewParent></Data>",
       [](const PeerMessage& m) { EXPECT_EQ(m.dataKind, LB_DATA_INSTANCE); }},
      {"an empty Data", u"<Data/>",
       [](const PeerMessage& m) { EXPECT_EQ(m.dataKind, LB_DATA_NONE_OR_UUID); }},
      {"a second Data replaces the first", u"<Data><State>2</State></Data><Data>7</Data>",
       [](const PeerMessage& m) {
         EXPECT_EQ(m.dataKind, LB_DATA_NUMBER);
         EXPECT_EQ(m.number, 7u);
         // The instance made for the first Data must be dropped with its kind, or the message
         // would hold a state that its dataKind denies.
         EXPECT_EQ(m.instance, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The opcode is 3 for each case, although several Data parts do not belong to it: the kind
    // comes from the content of Data alone.
    PeerMessage* message = read(u"<Server><Opcode>3</Opcode>" + c.data + u"</Server>");
    ASSERT_NE(message, nullptr);
    c.check(*message);
    lbalgPeerMessageDestroy(message);
  }
  expectNothingLeft();
}

TEST_F(PeerMessageParseTest, InvalidMessagesAreRefused) {
  struct Case {
    const char* what;
    std::u16string text;
  };
  // The document type case is well formed and would yield opcode 14 if its entity were expanded,
  // yet it is refused. The last UUID has its 36 units but ends in Z, so it fails at the conversion
  // to bytes, after ClusterID has already been stored and must be freed again.
  const Case cases[] = {
      {"not XML", u"Opcode=4"},
      {"not well-formed", u"<Server><Opcode>4</Server>"},
      {"a document type", u"<!DOCTYPE Server [<!ENTITY e \"14\">]><Server><Opcode>&e;</Opcode></Server>"},
      {"an undeclared entity", u"<Server><Opcode>&e;</Opcode></Server>"},
      {"a short process UUID", u"<Server><Data><UUID>0A1B2C3D-4E5F</UUID></Data></Server>"},
      {"a process UUID without text", u"<Server><Data><UUID/></Data></Server>"},
      {"a short instance UUID", u"<Server><Data><State>2</State><UUID>0A1B2C3D</UUID></Data></Server>"},
      {"an instance UUID that is not hexadecimal",
       u"<Server><ClusterID>LS1</ClusterID><Data><State>2</State><UUID>0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FZ</UUID>"
       u"</Data></Server>"},
      {"too deep", [] {
         // Well-formed XML, refused for its nesting of 70 elements alone.
         std::u16string deep;
         for (int i = 0; i < 70; ++i) deep += u"<a>";
         for (int i = 0; i < 70; ++i) deep += u"</a>";
         return deep;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as a non-null pointer that is not a message, so the check below proves that the
    // parser itself sets the output to null on failure. It is not dereferenced.
    PeerMessage* message = reinterpret_cast<PeerMessage*>(&sink);
    EXPECT_EQ(parse(c.text, &message), LB_E_PEER_MESSAGE_INVALID);
    EXPECT_EQ(message, nullptr);
  }
  expectNothingLeft();
}

TEST_F(PeerMessageParseTest, AnAllocationFailureAnywhereLeavesNothing) {
  const std::u16string text =
      u"<Server><PeerID>HT1_@h1</PeerID><ClusterID>LS1</ClusterID><ServerID>S1</ServerID><ConnID>EP1</ConnID>"
      u"<Opcode>3</Opcode><Data><State>2</State><UUID>0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9</UUID></Data></Server>";
  bool done = false;
  // Fails the first allocation, then the second and so on, until failAt lies beyond the last one
  // the parse makes and it succeeds. The bound of 50 ends the loop if that does not happen, and
  // done then reports it.
  for (uint64_t failAt = 1; !done && failAt < 50; ++failAt) {
    SCOPED_TRACE(failAt);
    pool.failAllocation(failAt);
    PeerMessage* message = nullptr;
    const Status status = parse(text, &message);
    // Switched off before anything else runs, so that a failure still pending cannot hit a later
    // allocation.
    pool.failAllocation(0);
    if (status == HQ_OK) {
      ASSERT_NE(message, nullptr);
      lbalgPeerMessageDestroy(message);
      done = true;
    } else {
      EXPECT_EQ(status, HQ_E_NOMEM);
      EXPECT_EQ(message, nullptr);
    }
    expectNothingLeft();
  }
  EXPECT_TRUE(done);
  // The helper parse makes its input string on each call and would use up the allowance itself, so
  // the string is made once beforehand and the parser called directly. It stays alive during the
  // loop, hence the new baseline.
  RuxString* string = model().string(text);
  takeBaseline();
  // The text holds four values kept as runtime strings (peer, cluster, server and connection id),
  // so an allowance of 0 to 3 makes each of them the failing one in turn.
  for (int64_t stringsLeft = 0; stringsLeft < 4; ++stringsLeft) {
    SCOPED_TRACE(stringsLeft);
    contexts.stringsLeft = stringsLeft;
    PeerMessage* message = nullptr;
    EXPECT_EQ(lbalgParsePeerMessage(&processor, string, &message), HQ_E_NOMEM);
    EXPECT_EQ(message, nullptr);
    contexts.stringsLeft = INT64_MAX;
    expectNothingLeft();
  }
  ctx->ctxOps->freeString(ctx, 1, string);
}

TEST_F(PeerMessageParseTest, AnInstanceKeySplitsAtItsMarkers) {
  struct Case {
    std::u16string key, first, second, third;
  };
  // The key is cut at the first "_!", and "_#" is then looked for in the rest only: "a_#b_!c"
  // gives "a_#b" and "c". Without "_!" the text before "_#" is the second part, so a bare peer id
  // such as HT1_@h1 lands there and first stays null.
  const Case cases[] = {
      {u"EP1_!HT1_@h1_#P1", u"EP1", u"HT1_@h1", u"P1"},
      {u"EP1_!HT1_@h1", u"EP1", u"HT1_@h1", u"<null>"},
      {u"HT1_@h1", u"<null>", u"HT1_@h1", u"<null>"},
      {u"HT1_@h1_#P1", u"<null>", u"HT1_@h1", u"P1"},
      {u"_!HT1_#", u"<null>", u"HT1", u"<null>"},
      {u"EP1_!_#P1", u"EP1", u"<null>", u"P1"},
      {u"", u"<null>", u"<null>", u"<null>"},
      {u"a_#b_!c", u"a_#b", u"c", u"<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key.begin(), c.key.end()));
    RuxString* key = model().string(c.key);
    // The outputs must be null on entry, because a part that is empty or absent is not written.
    RuxString *first = nullptr, *second = nullptr, *third = nullptr;
    EXPECT_EQ(lbalgSplitInstanceKey(ctx, key, &first, &second, &third), HQ_OK);
    EXPECT_EQ(str(first), c.first);
    EXPECT_EQ(str(second), c.second);
    EXPECT_EQ(str(third), c.third);
    for (RuxString* part : {key, first, second, third})
      if (part) ctx->ctxOps->freeString(ctx, 1, part);
  }
  expectNothingLeft();
}

}  // namespace
}  // namespace hq::testing
