// Calls on a peer's LoadBalance object by code: which method each code reaches on each interface
// version, what the peer must be to be called, how a failed call's status is turned and logged,
// and how the candidates and answers of the redirect calls travel.
#include <gtest/gtest.h>

#include <string>

#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/remote_calls/lb_remote_call_methods.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/tests/connection_fixture.h"
#include "balancer/algsupport/tests/fake_load_balance.h"
#include "balancer/model/records/lb_construction.h"
#include "hatcher/class/server_hatcher_desc.h"

namespace hq::testing {
namespace {

// Versions other than 0 and 1 get the version-2 identifier, the same fallback
// lbalgLoadBalanceVersion uses in the other direction.
const RuxUuid& iidOf(uint32_t version) {
  return version == 0 ? kLbLoadBalanceV0 : version == 1 ? kLbLoadBalanceV1 : kLbLoadBalanceV2;
}

// Gives each test a second peer on machine h2, joined at version 2 through a fake LoadBalance that
// records the calls reaching it. The fixture owns the fake and the peer holds only a plain pointer
// to it, so the two must be changed together, as join does.
class RemoteCallTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    LbMachine* h2 = model().machine(u"h2");
    other = model().peer(cluster, h2, model().host(u"HT2", u"Hatcher 2", h2, 8562));
    join(2);
  }
  // The texts are freed and the peer's pointer cleared before the base teardown, while ctx and the
  // peer are still there to be used.
  void TearDown() override {
    for (RuxString*& text : texts) lbRuxStringFree(ctx, &text);
    other->remote = nullptr;
    ConnectionTest::TearDown();
  }
  // Replaces the fake, so whatever a test set on the earlier one (answer, fill, during, recorded
  // calls) is gone: set these after join, not before. The present state is passed as the expected
  // one, so the swap to connected works whether the peer was joined or not.
  void join(uint32_t version) {
    remote = std::make_unique<FakeLoadBalance>(iidOf(version));
    other->remote = remote.get();
    other->remoteVersion = version;
    other->connState.swap(other->connState.get(), LB_PEER_CONNECTED);
  }
  // The fixture keeps the string and frees it in TearDown. LbRemoteArgs holds only the pointer, so
  // a test must not free it.
  RuxString* str(const char16_t* text) {
    texts.push_back(model().string(text));
    return texts.back();
  }
  LbRemoteArgs args(const char16_t* text = u"LS1") {
    LbRemoteArgs made;
    made.text = str(text);
    return made;
  }

  LbPeer* other = nullptr;
  std::unique_ptr<FakeLoadBalance> remote;
  std::vector<RuxString*> texts;
};

// The method name each code reaches, as the class description names it.
struct MethodRow {
  uint32_t code;
  std::string_view traceName;
};
constexpr MethodRow kMethodNames[] = {
    {LB_CALL_ADD_LOAD_BALANCER, "AddLoadBalancer_2"},
    {LB_CALL_SERVER_CHANGED, "ServerChanged"},
    {LB_CALL_PING, "Ping"},
    {LB_CALL_GET_LOAD_BALANCE_ID, "LoadBalanceIDGet"},
    {LB_CALL_HTC_START_SERVER, "HtcStartServer"},
    {LB_CALL_GET_RESPONSE_TIME, "GetResponseTime"},
    {LB_CALL_GET_REDIRECT_INSTANCE, "GetRedirectInstance"},
    {LB_CALL_GET_LISTEN_PORT, "GetListenPort"},
    {LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE, "GetRedirectInstanceByResource"},
};

// The slot the descriptor index runs in a LoadBalance row (its bases' entries included), or -1.
int slotOf(uint32_t version, uint16_t index) {
  // Finds the LoadBalance row of this minor version first, then searches that row's own entries
  // before those of its bases.
  int row = -1;
  for (size_t i = 0; i < kServerHatcherClass.interfaces.size(); ++i)
    if (kServerHatcherClass.interfaces[i].name == "LoadBalance" &&
        kServerHatcherClass.interfaces[i].minor == version)
      row = static_cast<int>(i);
  while (row >= 0) {
    const RuxInterfaceDesc& itf = kServerHatcherClass.interfaces[row];
    for (const RuxEntryDesc& entry : itf.entries)
      if (entry.index == index) return entry.slot;
    // A derived row lists only what it adds, so an inherited method such as Ping is found by
    // climbing. A negative base ends the climb.
    row = itf.base;
  }
  return -1;
}

// Checks the code-to-index table against the class description by name, so that an index that
// exists but belongs to another method is caught too.
TEST(RemoteCallMethods, IndexesAreTheClassDescriptionsOwn) {
  for (uint32_t version = 0; version <= 2; ++version) {
    for (const MethodRow& row : kMethodNames) {
      const uint16_t index = lbalgRemoteMethodIndex(row.code, version);
      // Index 0 means the version lacks the method. The gate test below pins which pairs those
      // are, so skipping them here hides nothing it lists.
      if (!index) continue;
      const int slot = slotOf(version, index);
      ASSERT_GE(slot, 0) << std::hex << row.code << " v" << version;
      // Version 0 has its own AddLoadBalancer method, at index 3. Later versions reach
      // AddLoadBalancer_2, at index 16, through the same call code.
      const std::string_view expected =
          row.code == LB_CALL_ADD_LOAD_BALANCER && version == 0 ? "AddLoadBalancer" : row.traceName;
      EXPECT_EQ(kServerHatcherClass.methods[slot].traceName, expected) << std::hex << row.code;
    }
  }
}

// code × version: the index called, or the status that refuses the call before the wire.
struct GateRow {
  uint32_t code;
  uint32_t version;
  uint16_t index;  // 0: refused with HQ_E_NOT_SUPPORTED
};

TEST_F(RemoteCallTest, EachCodeReachesItsMethodOnlyWhereTheVersionHasIt) {
  // Two codes are declared but not dispatched, so even version 2 refuses them; 0x1000b is one past
  // the last declared code. The redirect by instance and the listen port begin at version 1, the
  // redirect by resource at version 2.
  const GateRow rows[] = {
      {LB_CALL_ADD_LOAD_BALANCER, 0, 3},
      {LB_CALL_ADD_LOAD_BALANCER, 1, 16},
      {LB_CALL_ADD_LOAD_BALANCER, 2, 16},
      {LB_CALL_SERVER_CHANGED, 0, 4},
      {LB_CALL_GET_SERVER_PROPERTIES, 2, 0},
      {LB_CALL_LB_INFO_CHANGED, 2, 0},
      {LB_CALL_PING, 0, 7},
      {LB_CALL_GET_LOAD_BALANCE_ID, 1, 8},
      {LB_CALL_HTC_START_SERVER, 0, 10},
      {LB_CALL_GET_RESPONSE_TIME, 2, 11},
      {LB_CALL_GET_REDIRECT_INSTANCE, 0, 0},
      {LB_CALL_GET_REDIRECT_INSTANCE, 1, 17},
      {LB_CALL_GET_LISTEN_PORT, 0, 0},
      {LB_CALL_GET_LISTEN_PORT, 2, 18},
      {LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE, 1, 0},
      {LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE, 2, 19},
      {0x1000b, 2, 0},
  };
  for (const GateRow& row : rows) {
    // A new fake for each row starts with no recorded calls, so the size check below counts this
    // row's call alone.
    join(row.version);
    LbRemoteAnswer answer;
    const Status status = lbalgRemoteCall(other, ctx, row.code, args(), &answer);
    EXPECT_EQ(status, row.index ? HQ_OK : HQ_E_NOT_SUPPORTED) << std::hex << row.code;
    ASSERT_EQ(remote->calls.size(), row.index ? 1u : 0u) << std::hex << row.code;
    if (row.index) {
      EXPECT_EQ(remote->calls[0].index, row.index);
    }
    lbalgRemoteAnswerFree(&processor, &answer);
    // lbalgRemoteAnswerFree returns only the pool texts. The runtime string belongs to the call's
    // context and is freed there.
    lbRuxStringFree(ctx, &answer.loadBalanceId);
  }
}

// callRemote refuses on either of two conditions, and each is tried with the other one satisfied:
// first a reference without a connection, then a connection without a reference.
TEST_F(RemoteCallTest, APeerThatIsNotJoinedIsNotCalled) {
  other->connState.swap(LB_PEER_CONNECTED, LB_PEER_NOT_CONNECTED);
  EXPECT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_PING, args(), nullptr), LB_E_RETRY_LAUNCH);
  join(2);
  other->remote = nullptr;
  EXPECT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_PING, args(), nullptr), LB_E_RETRY_LAUNCH);
  EXPECT_TRUE(remote->calls.empty());
  // The refusal returns before mapFailure, so a peer that is merely not joined leaves no warning
  // in the log.
  EXPECT_TRUE(messages(runtimeLogger, LB_MSG_PEER_SEND_FAILED).empty());
}

// A failed method's status: what the caller gets and what is logged.
struct FailureRow {
  Status answered;
  Status result;
  bool warned;
};

TEST_F(RemoteCallTest, FailuresAreTurnedAndLoggedByKind) {
  const FailureRow rows[] = {
      {HQ_E_PROCESS_SHUTDOWN, HQ_E_PROCESS_SHUTDOWN, false},
      {HQ_E_LB_NO_RECONNECT_PORTS, HQ_E_LB_NO_RECONNECT_PORTS, false},
      {HQ_E_PEER_CALL_FAILED, LB_E_SERVER_UNAVAILABLE, true},
      {HQ_E_CLIENT_TIMEOUT, HQ_E_CLIENT_TIMEOUT, true},
      {HQ_E_NONE_AVAILABLE, HQ_E_NONE_AVAILABLE, true},
      {SHTC_E_PEER_NOT_AUTHORIZED, SHTC_E_PEER_NOT_AUTHORIZED, true},
  };
  for (const FailureRow& row : rows) {
    // Both records are emptied for each row, because the checks below compare whole lists and
    // counts.
    runtimeLogger.records.clear();
    contexts.failedCalls.clear();
    remote->answer = row.answered;
    EXPECT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_SERVER_CHANGED, args(u"<x/>"), nullptr), row.result)
        << std::hex << row.answered;
    // The call status is told the status as the peer answered it. The change of
    // HQ_E_PEER_CALL_FAILED to LB_E_SERVER_UNAVAILABLE comes last in mapFailure, after the
    // logging, so it shows only in the result.
    EXPECT_EQ(contexts.failedCalls, std::vector<Status>{row.answered});
    const auto warnings = messages(runtimeLogger, LB_MSG_PEER_SEND_FAILED);
    ASSERT_EQ(warnings.size(), row.warned ? 1u : 0u);
    if (row.warned) {
      EXPECT_EQ(warnings[0].level, uint32_t(LOG_WARN));
    }
    // A routine status is logged under its own number as the message id, a warned one under
    // LB_MSG_PEER_SEND_FAILED, so exactly one of the two counts is 1.
    EXPECT_EQ(messages(runtimeLogger, row.answered).size(), row.warned ? 0u : 1u);
  }
}

TEST_F(RemoteCallTest, TheRedirectOfANegotiationComesBackWithItsText) {
  join(0);
  remote->answer = HQ_E_PROCESS_SHUTDOWN;
  // A non-zero exception id is what makes callRemote set raised and copy the text. The status
  // alone would not, even though it is a failure.
  remote->raised.exceptionId = kRuxProcessShutdownException;
  remote->raised.text = u"HT3_@h3";
  remote->raised.nullText = false;
  LbRemoteAnswer answer;
  EXPECT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_ADD_LOAD_BALANCER, args(), &answer),
            HQ_E_PROCESS_SHUTDOWN);
  EXPECT_EQ(answer.raised, 1);
  EXPECT_EQ(answer.exceptionText, u"HT3_@h3");
  // A version-0 peer is handed this side's version-0 reference alone.
  ASSERT_EQ(remote->calls.size(), 1u);
  ASSERT_EQ(remote->calls[0].values.size(), 1u);
  EXPECT_EQ(remote->calls[0].values[0].kind, RUX_ARG_INTERFACE);
  EXPECT_EQ(remote->calls[0].values[0].iid, kLbLoadBalanceV0);

  // Joining again also drops the exception set above, so this second negotiation succeeds and its
  // answer must stay unmarked.
  join(1);
  LbRemoteAnswer linked;
  EXPECT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_ADD_LOAD_BALANCER, args(u"LS1"), &linked), HQ_OK);
  EXPECT_EQ(linked.raised, 0);
  ASSERT_EQ(remote->calls[0].values.size(), 2u);
  EXPECT_EQ(remote->calls[0].values[0].text, u"LS1");
  // From version 1 on the cluster id goes first and the reference offered is this side's version-2
  // one, although the peer itself speaks version 1.
  EXPECT_EQ(remote->calls[0].values[1].iid, kLbLoadBalanceV2);
}

TEST_F(RemoteCallTest, RedirectCandidatesTravelAsIdsAndTheAnswerIsCopied) {
  LbConnInst* second = model().instance(endpoint, other);
  // Counted after the second instance is made, so the final comparison covers only what the rounds
  // below allocate: list nodes and answer texts.
  const size_t before = pool.live();
  remote->fill = [](uint16_t, RuxRemoteValue* values) {
    // Outputs follow the inputs. By instance the inputs are the cluster id and the candidates, so
    // outputs start at 2; by resource a string sits at position 1 between them, which moves the
    // start to 3.
    const size_t out = values[1].kind == RUX_ARG_STRING ? 3 : 2;  // after the resource
    values[out].text = u"S1";
    values[out + 1].text = u"h2";
    values[out + 2].i32 = 8591;
  };
  // The second round leaves candidates null, which must still cross as an array with no strings
  // rather than be left out or refused.
  for (bool empty : {false, true}) {
    LbListNode* candidates = nullptr;
    if (!empty) {
      lbalgListAppend(&processor, instance, &candidates);
      lbalgListAppend(&processor, second, &candidates);
    }
    for (uint32_t code : {LB_CALL_GET_REDIRECT_INSTANCE, LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE}) {
      // Both codes use the same fake, so the earlier call is dropped to keep calls[0] the current
      // one.
      remote->calls.clear();
      LbRemoteArgs call = args();
      call.resource = str(u"queue");
      call.candidates = candidates;
      LbRemoteAnswer answer;
      ASSERT_EQ(lbalgRemoteCall(other, ctx, code, call, &answer), HQ_OK);
      const RuxRemoteValue& sent = remote->calls[0].values[code == LB_CALL_GET_REDIRECT_INSTANCE ? 1 : 2];
      ASSERT_EQ(sent.kind, RUX_ARG_ARRAY);
      if (empty) {
        EXPECT_TRUE(sent.strings.empty());
      } else {
        // The candidates cross as the instances' id texts, in list order.
        EXPECT_EQ(sent.strings, (std::vector<std::u16string>{textOf(instance->id), textOf(second->id)}));
      }
      EXPECT_EQ(std::u16string(answer.serverId), u"S1");
      EXPECT_EQ(answer.serverIdLength, 2u);
      EXPECT_EQ(std::u16string(answer.host, answer.hostLength), u"h2");
      // The length leaves out the terminator, yet the terminator must be there: "h2" has length 2
      // and a zero unit at position 2.
      EXPECT_EQ(answer.host[answer.hostLength], u'\0');
      EXPECT_EQ(answer.port, 8591);
      lbalgRemoteAnswerFree(&processor, &answer);
    }
    lbalgListFree(&processor, candidates);
  }
  EXPECT_EQ(pool.live(), before);
}

TEST_F(RemoteCallTest, OutputsOfTheOtherCallsReachTheAnswer) {
  // The fake is given method indexes, not call codes: 10 is HtcStartServer, 8 LoadBalanceIDGet, 11
  // GetResponseTime and 18 GetListenPort. Each output is placed after that method's inputs, so
  // HtcStartServer, with the instance id and port at 0 and 1, answers at 2 and 3.
  remote->fill = [](uint16_t index, RuxRemoteValue* values) {
    if (index == 10) {
      values[2].flag = 1;
      values[3].uuid.bytes[0] = 0xAB;
    }
    if (index == 8) values[0].text = u"HT2_@h2";
    if (index == 11) values[1].real = 2.5;
    if (index == 18) values[1].i32 = 9100;
  };
  LbRemoteArgs start = args(u"EP1_!HT2_@h2");
  start.port = 8591;
  // One answer serves all four calls, since each writes fields of its own. Only loadBalanceId
  // needs freeing in between.
  LbRemoteAnswer answer;
  ASSERT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_HTC_START_SERVER, start, &answer), HQ_OK);
  EXPECT_EQ(remote->calls[0].values[1].i32, 8591);
  EXPECT_EQ(answer.active, 1);
  EXPECT_EQ(answer.serverUuid[0], 0xAB);
  ASSERT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_GET_LOAD_BALANCE_ID, LbRemoteArgs{}, &answer), HQ_OK);
  EXPECT_EQ(textOf(answer.loadBalanceId), u"HT2_@h2");
  lbRuxStringFree(ctx, &answer.loadBalanceId);
  ASSERT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_GET_RESPONSE_TIME, args(), &answer), HQ_OK);
  EXPECT_EQ(answer.responseTime, 2.5);
  LbRemoteArgs bounded = args();
  // A non-zero time-out must reach the remote call unchanged.
  bounded.timeoutMs = 5000;
  ASSERT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_GET_LISTEN_PORT, bounded, &answer), HQ_OK);
  EXPECT_EQ(answer.port, 9100);
  EXPECT_EQ(remote->calls.back().timeoutMs, 5000u);
}

TEST_F(RemoteCallTest, ThePeerLockIsHeldSharedForTheCall) {
  bool exclusiveRefused = false;
  bool sharedTaken = false;
  // Runs while the fake is being called, that is, between the acquire and the release in
  // lbalgRemoteCall. The second argument 0 makes a lock that cannot be had come back as a failure
  // instead of a wait, which would hang the test here.
  remote->during = [&] {
    exclusiveRefused = other->lock->hqLockAcquire(1, 0) != HQ_OK;
    sharedTaken = other->lock->hqLockAcquire(0, 0) == HQ_OK;
    // Without this release the exclusive acquire after the call would fail for the test's own
    // hold.
    if (sharedTaken) other->lock->hqLockRelease();
  };
  ASSERT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_PING, args(), nullptr), HQ_OK);
  EXPECT_TRUE(exclusiveRefused);
  EXPECT_TRUE(sharedTaken);
  // Success here shows that the call gave its shared hold back.
  EXPECT_EQ(other->lock->hqLockAcquire(1, 0), HQ_OK);
  other->lock->hqLockRelease();
}

TEST(RemoteCallVersion, AReferenceStandsForTheVersionOfItsInterface) {
  FakeLoadBalance v0(kLbLoadBalanceV0), v1(kLbLoadBalanceV1), v2(kLbLoadBalanceV2);
  EXPECT_EQ(lbalgLoadBalanceVersion(&v0), 0u);
  EXPECT_EQ(lbalgLoadBalanceVersion(&v1), 1u);
  EXPECT_EQ(lbalgLoadBalanceVersion(&v2), 2u);
  // With no reference there is no remote object, so the local version, 2, is the answer.
  EXPECT_EQ(lbalgLoadBalanceVersion(nullptr), 2u);
}

// What a version-0 peer is sent of a peer message: the HatcherID form, with the endpoint as
// ConnID, or nothing at all for an opcode that form lacks.
struct VersionZeroRow {
  uint32_t version;
  uint32_t opcode;
  const char16_t* header;  // the element the message is written with
  Status result;
  const char16_t* sent;  // the header and ConnID that cross, or null when nothing does
};

// Builds a peer message whose sender element is named by header, so that one text can be written
// in the PeerID form or the HatcherID form. The opcode is written in decimal, whose ASCII digits
// can be widened one by one.
std::u16string peerMessage(const char16_t* header, uint32_t opcode, const char16_t* connId) {
  std::u16string h(header), o = std::u16string(u"<") + h + u">", c = std::u16string(u"</") + h + u">";
  std::u16string op;
  for (char ch : std::to_string(opcode)) op += char16_t(ch);
  return u"<?xml version=\"1.0\"?><Server>" + o + u"HT1_@h1" + c +
         u"<ClusterID>LS1</ClusterID><ServerID>SV1</ServerID><ConnID>" + connId +
         u"</ConnID><Opcode>" + op + u"</Opcode></Server>";
}

TEST_F(RemoteCallTest, AVersionZeroPeerIsSentTheHatcherIdFormOnly) {
  // For version 0 a PeerID message is rewritten: the element becomes HatcherID and ConnID is cut
  // before "_!", so CN1_!HT1_@h1 crosses as CN1. A message already in the HatcherID form keeps its
  // full ConnID, and version 1 gets the PeerID form untouched, opcode 14 included.
  const VersionZeroRow rows[] = {
      {0, 6, u"PeerID", HQ_OK, u"<HatcherID>HT1_@h1</HatcherID>|CN1"},
      {0, 1, u"PeerID", HQ_OK, u"<HatcherID>HT1_@h1</HatcherID>|CN1"},
      {0, 21, u"PeerID", HQ_OK, u"<HatcherID>HT1_@h1</HatcherID>|CN1"},
      {0, 1, u"HatcherID", HQ_OK, u"<HatcherID>HT1_@h1</HatcherID>|CN1_!HT1_@h1"},
      {0, 12, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {0, 14, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {0, 16, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {0, 17, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {0, 18, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {0, 19, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {0, 20, u"PeerID", HQ_E_INVALID_ARG, nullptr},
      {1, 14, u"PeerID", HQ_OK, u"<PeerID>HT1_@h1</PeerID>|CN1_!HT1_@h1"},
  };
  for (const VersionZeroRow& row : rows) {
    join(row.version);
    runtimeLogger.records.clear();
    const std::u16string text = peerMessage(row.header, row.opcode, u"CN1_!HT1_@h1");
    EXPECT_EQ(lbalgRemoteCall(other, ctx, LB_CALL_SERVER_CHANGED, args(text.c_str()), nullptr),
              row.result)
        << row.opcode;
    if (!row.sent) {
      EXPECT_TRUE(remote->calls.empty()) << row.opcode;
      // An opcode with no version-0 form fails inside the wire step, so unlike a refused call code
      // it passes through mapFailure and is warned of once, though nothing was sent.
      EXPECT_EQ(messages(runtimeLogger, LB_MSG_PEER_SEND_FAILED).size(), 1u) << row.opcode;
      continue;
    }
    ASSERT_EQ(remote->calls.size(), 1u) << row.opcode;
    const std::u16string& crossed = remote->calls[0].values[0].text;
    const std::u16string sent(row.sent);
    // The part before the bar is the whole sender element, the part after it the bare ConnID,
    // which is wrapped in its tags for the search.
    const size_t bar = sent.find(u'|');
    EXPECT_NE(crossed.find(sent.substr(0, bar)), std::u16string::npos) << row.opcode;
    EXPECT_NE(crossed.find(u"<ConnID>" + sent.substr(bar + 1) + u"</ConnID>"), std::u16string::npos)
        << row.opcode;
  }
}

}  // namespace
}  // namespace hq::testing
