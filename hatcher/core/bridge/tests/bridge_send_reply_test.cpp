// The reply entry of a cluster's client and the client attach, against a recording load
// balancer: the answer bytes of each form, the refusals, a choice of this very server (no bytes,
// status 0), and the add-process and client-disconnect pair.
#include "hatcher/core/bridge/tests/bridge_entry_fixture.h"

namespace hq::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes of an old request: 29 = 9 cannot follow a redirect, 31 = 1 takes a host and port.
constexpr uint32_t kNoRedirectAt = 29;
constexpr uint32_t kHostFormAt = 31;

// One row of the table. The pairs in bytes are an offset into the request and the value put there;
// an empty sent means that no reply went out, whatever the status.
struct ReplyCase {
  const char* name;
  uint8_t major;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  int32_t portSlots;
  std::u16string host;
  uint32_t port;
  Status status;
  Bytes sent;
  Status failed;       // the conversation's final status
  bool balancerAsked;
};

class SendReply : public BridgeEntryFixture {};

// Three outcomes are told apart: HQ_OK with no bytes means the client is served here, HQ_E_NO_MORE
// means a redirect was sent, and SHTC_E_REDIRECT_SEND means a redirect was needed but this client
// can't take it.
TEST_F(SendReply, AnswersEachFormOrRefusesAsTheRequestAsks) {
  ServerPortSlot slot{};
  // "far.example" is 11 units, hence the count 11, and port 5000 is 0x1388 in the last four bytes.
  const Bytes hostPort = {6, 0, 0, 0, 11, 'f', 'a', 'r', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 0x13, 0x88};
  const ReplyCase cases[] = {
      {"old client, host form, this server chosen", 1, {{kHostFormAt, 1}}, 0, u"thishost", 4000, HQ_OK, {}, HQ_OK, true},
      {"old client, host form", 1, {{kHostFormAt, 1}}, 0, u"far.example", 5000, HQ_E_NO_MORE, hostPort, HQ_OK, true},
      {"old client without host form or port slots: launched here", 1, {}, 0, u"far.example", 5000, HQ_OK, {}, HQ_OK, false},
      {"old client that cannot be redirected", 1, {{kNoRedirectAt, 9}}, 1, u"far.example", 5000,
       SHTC_E_REDIRECT_SEND, {}, SHTC_E_REDIRECT_SEND, true},
      {"old client, dotted address taken as it stands", 1, {}, 1, u"10.1.2.3", 5000, HQ_E_NO_MORE,
       {4, 0x0A, 0x01, 0x02, 0x03, 0x13, 0x88}, HQ_OK, true},
      {"old client, host name looked up", 1, {}, 1, u"localhost", 5000, HQ_E_NO_MORE,
       {4, 127, 0, 0, 1, 0x13, 0x88}, HQ_OK, true},
      {"new client", 2, {}, 0, u"far.example", 5000, HQ_E_NO_MORE, hostPort, HQ_OK, true},
      {"new client without redirects, no port slots", 2, {{13, 0x20}}, 0, u"far.example", 5000, HQ_OK, {}, HQ_OK, true},
      {"new client without redirects, port slots", 2, {{13, 0x20}}, 1, u"far.example", 5000,
       SHTC_E_REDIRECT_SEND, {}, SHTC_E_REDIRECT_SEND, true},
  };
  // Each row rebuilds the conversation and clears the balancer's calls, so that the replied mark
  // and the record of whether the balancer was asked belong to that row alone.
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetConversation(c.major, c.bytes, c.major < 2 ? 33 : 16);
    balancer.calls.clear();
    balancer.chosenHost = c.host;
    balancer.chosenPort = c.port;
    def.portSlotCount = c.portSlots;
    def.portSlots = c.portSlots ? &slot : nullptr;
    EXPECT_EQ(shtcBridgeSendReply(&conversation, &ctx), c.status);
    EXPECT_EQ(sentBytes(), c.sent);
    // The replied mark has to follow the bytes: it stays 0 both when the client is served here and
    // when the redirect is refused.
    EXPECT_EQ(conversation.replied, c.sent.empty() ? 0 : 1);
    EXPECT_EQ(conversation.finalStatus, c.failed);
    // Just one row expects no call: an old client with neither the host form nor port slots is
    // kept here without a choice being made.
    EXPECT_EQ(!balancer.calls.empty(), c.balancerAsked);
    if (c.failed == SHTC_E_REDIRECT_SEND) {
      ASSERT_FALSE(clientSink.posts.empty());
      EXPECT_EQ(clientSink.posts.back().msgId, SHTC_E_REDIRECT_SEND);
      EXPECT_NE(clientSink.posts.back().text.find(u"192.0.2.7"), std::u16string::npos);
    }
  }
  // The definition still points at the local slot after the last row, so it is cut loose before
  // the slot goes out of scope.
  def.portSlotCount = 0;
  def.portSlots = nullptr;
}

// The balancer's failure comes back unchanged, both as the returned status and as the
// conversation's final status, and the requested resource is the key it was asked with.
TEST_F(SendReply, TheBalancerIsAskedWithTheResourceAndItsFailureIsTheClients) {
  conversation.resource = u"sales";
  conversation.resourceLength = 5;
  claimLogin(u"alice");
  balancer.redirectStatus = LB_E_STATE_STOPPED;
  EXPECT_EQ(shtcBridgeSendReply(&conversation, &ctx), LB_E_STATE_STOPPED);
  EXPECT_EQ(conversation.finalStatus, LB_E_STATE_STOPPED);
  ASSERT_EQ(balancer.calls.size(), 1u);
  EXPECT_EQ(balancer.calls[0].key, u"sales");
}

// The chosen id "b7y" finds the definition "B7Y" through the next chain, so ids match without
// regard to case. A different server on the same port still gets the host form, whose first byte
// is 6, instead of being treated as this one.
TEST_F(SendReply, AnotherServerOfThePortIsARedirectEvenOnThisHost) {
  ServerDef other{};
  other.id = const_cast<char16_t*>(u"B7Y");
  other.idLength = 3;
  def.next = &other;
  balancer.chosenId = u"b7y";
  EXPECT_EQ(shtcBridgeSendReply(&conversation, &ctx), HQ_E_NO_MORE);
  EXPECT_EQ(sentBytes().front(), 6);
  EXPECT_TRUE(logged(SHTC_MSG_REDIRECT, LOG_INFO));
  // The other definition lives on this test's stack, so the chain must not keep it.
  def.next = nullptr;
}

// The caller gets SHTC_E_BRIDGE_32E while the client's sink and the log get SHTC_E_BRIDGE_32F, so
// the two codes are not interchangeable.
TEST_F(SendReply, UnusableDefinitionsAndRefusedClassesAreRefused) {
  def.defined = 0;
  EXPECT_EQ(shtcBridgeSendReply(&conversation, &ctx), SHTC_E_BRIDGE_32E);
  EXPECT_TRUE(posted(SHTC_E_BRIDGE_32F));
  EXPECT_TRUE(logged(SHTC_E_BRIDGE_32F, LOG_ERROR));
  def.defined = 1;
  // A class the table knows asked of a workspace server of another kind.
  def.classId = u"620963ee-32bf-4128-bf5f-4b0df8ff90eb";
  const Guid metadataServer{0x2887e7d7, 0x4780, 0x11d4, {0x87, 0x9f, 0x00, 0xc0, 0x4f, 0x38, 0xf0, 0xdb}};
  std::memcpy(details.classId, &metadataServer, sizeof metadataServer);
  details.classIdGiven = 1;
  // The first refusal has already marked the conversation, so the second one needs a fresh one.
  resetConversation();
  EXPECT_EQ(shtcBridgeSendReply(&conversation, &ctx), SHTC_E_BRIDGE_32E);
  // Covers both refusals above: neither may reach the balancer.
  EXPECT_TRUE(balancer.calls.empty());
  details.classIdGiven = 0;
  def.classId = nullptr;
}

// Moving the generation on makes the conversation belong to an older configuration. The message
// goes straight to the call's sink here, so no reply sink is left on the conversation.
TEST_F(SendReply, AfterARefreshTheRequestIsRefusedThroughTheCallContextsSink) {
  state.generation.store(2);
  EXPECT_EQ(shtcBridgeSendReply(&conversation, &ctx), SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_EQ(conversation.finalStatus, SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_EQ(conversation.replySink, nullptr);
  EXPECT_EQ(clientSink.ids(), std::vector<uint32_t>{SHTC_E_NOT_ACCEPTING_WORK});
  EXPECT_TRUE(balancer.calls.empty());
}

class ClientAttach : public BridgeEntryFixture {};

// The same id must tie the added process to its client's disconnect, while each attach takes a new
// one. When adding the process fails, no disconnect follows, as there is nothing to end.
TEST_F(ClientAttach, AddsAProcessAndItsClientsEndUnderOneFreshId) {
  shtcBridgeClientAttach(&conversation);
  ASSERT_EQ(balancer.names(), (std::vector<std::string>{"add process", "client disconnect"}));
  EXPECT_EQ(std::memcmp(balancer.calls[0].id, balancer.calls[1].id, 16), 0);
  const uint8_t zero[16] = {};
  EXPECT_NE(std::memcmp(balancer.calls[0].id, zero, 16), 0);
  // Copied out because clearing the calls below discards the recorded id.
  const std::vector<uint8_t> first(balancer.calls[0].id, balancer.calls[0].id + 16);

  balancer.calls.clear();
  balancer.addStatus = HQ_E_NOMEM;
  shtcBridgeClientAttach(&conversation);
  ASSERT_EQ(balancer.names(), std::vector<std::string>{"add process"});
  EXPECT_NE(std::vector<uint8_t>(balancer.calls[0].id, balancer.calls[0].id + 16), first);

  balancer.calls.clear();
  state.generation.store(2);
  shtcBridgeClientAttach(&conversation);
  EXPECT_TRUE(balancer.calls.empty());
  EXPECT_EQ(conversation.finalStatus, SHTC_E_NOT_ACCEPTING_WORK);
  // Unlike the reply entry, the attach is given no call context, so its refusal is left in a reply
  // sink on the conversation.
  EXPECT_NE(conversation.replySink, nullptr);
}

}  // namespace
}  // namespace hq::testing
