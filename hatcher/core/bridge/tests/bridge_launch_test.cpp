// The launch entry: the access check (asked for the client's authenticated identity, never a
// claimed login name; a refusal counted once per request), the rule that a client without an
// identity is served only by a definition that does not launch as the client, what the launch is
// handed, the mapping of a cluster member's launch failures, and the refusal after a refresh.
#include "hatcher/core/bridge/bridge_launch_client.h"
#include "hatcher/core/bridge/tests/bridge_entry_fixture.h"

namespace hq::testing {
namespace {

// Adds two readings the cases below compare: the running counter of refused accesses, and how
// often a given message was logged at a given level.
class BridgeLaunch : public BridgeEntryFixture {
 protected:
  uint64_t unauthorized() const { return logical.unauthorizedAccesses.value.load(); }
  // Renders the message with an empty argument list and compares the whole text, so it suits only
  // messages that take no arguments. Each record adds 0 or 1, and both level and text must match.
  int loggedCount(uint32_t msgId, uint32_t level) const {
    va_list none{};
    const std::u16string text = messageId(msgId, none);
    int count = 0;
    for (const LogRecord& record : logger.records) count += record.level == level && record.text == text;
    return count;
  }
};

TEST_F(BridgeLaunch, AccessIsAskedForTheAuthenticatedClientAndEachRefusalCountsOnce) {
  logical.usesServerAccessSecurity = 1;
  // Only alice is granted, so the third case shows that her name, merely claimed as a login, does
  // not earn the grant.
  authorization.granted = {u"alice"};
  struct Case {
    const char* name;
    const char16_t* identity;
    const char16_t* login;
    Status status;
    std::u16string asked;
  } const cases[] = {
      {"granted identity", u"alice", u"alice", HQ_OK, u"alice"},
      {"identity not granted", u"bob", u"bob", HQ_E_BRIDGE_05D, u"bob"},
      {"a granted name only claimed", nullptr, u"alice", HQ_E_BRIDGE_05D, u"(nobody)"},
  };
  // The counter is not cleared between cases, so the expected total is carried along: 0 after the
  // granted client, 1 after bob, 2 after the claimed name.
  uint64_t refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetConversation();
    if (c.identity) authenticate(c.identity);
    claimLogin(c.login);
    // Emptied for each case, so that comparing with a one-element list also proves the check was
    // asked exactly once.
    authorization.asked.clear();
    service.seen = LaunchSeen{};
    EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), c.status);
    EXPECT_EQ(authorization.asked, std::vector<std::u16string>{c.asked});
    EXPECT_EQ(service.seen.called, c.status == HQ_OK);
    if (c.status == HQ_E_BRIDGE_05D) ++refusals;
    EXPECT_EQ(unauthorized(), refusals);
  }
  EXPECT_EQ(loggedCount(SHTC_MSG_BRIDGE_514, LOG_DEBUG), 2);  // once each, below the listener's line
  logical.usesServerAccessSecurity = 0;
}

TEST_F(BridgeLaunch, AClientWithoutAnIdentityIsServedOnlyByADefinitionThatRunsAsItsOwnUser) {
  claimLogin(u"alice");
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), SHTC_E_USER_REFUSED);
  EXPECT_FALSE(service.seen.called);
  EXPECT_TRUE(posted(SHTC_MSG_USER_REFUSED));

  // With a launch user of its own, the definition no longer needs the client's identity, and the
  // same claimed login that was refused above is now served.
  char16_t runAs[] = u"svc";
  def.launchUser = runAs;
  resetConversation();
  claimLogin(u"alice");
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_OK);
  EXPECT_TRUE(service.seen.called);
  EXPECT_EQ(service.seen.user, u"(none)") << "a claimed login name is no user to launch as";
  // The definition points into a local array, so the pointer is cleared before that array goes out
  // of scope.
  def.launchUser = nullptr;
}

TEST_F(BridgeLaunch, TheLaunchIsHandedTheConversationOfTheWaitingClient) {
  authenticate(u"alice");
  def.launchTimeoutMs = 1234;
  // Set to something non-null, so that finding it null after the launch proves the launch cleared
  // it.
  conversation.relisten = [](BridgeConversation*) {};
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_OK);
  EXPECT_EQ(service.seen.user, u"alice");
  EXPECT_FALSE(service.seen.credential);
  EXPECT_EQ(service.seen.connectionId, connection.id);
  EXPECT_EQ(service.seen.conversation, &conversation);
  EXPECT_EQ(service.seen.host, u"");
  EXPECT_EQ(conversation.handOverTimeoutMs, 1234u);
  EXPECT_EQ(conversation.relisten, nullptr) << "the launched server has the port";
  def.launchTimeoutMs = 0;
}

TEST_F(BridgeLaunch, AGridClientThatCannotBeRedirectedIsLaunchedForThisHost) {
  char16_t host[] = u"thishost.example";
  config.hostName = host;
  config.hostNameLength = 16;
  logical.gridLaunch = 1;
  authenticate(u"alice");
  resetConversation(2, {{13, 0x20}});
  // The reset starts a conversation without an identity, and this definition names no launch user,
  // so the client is authenticated again.
  authenticate(u"alice");
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_OK);
  EXPECT_EQ(service.seen.host, u"thishost.example");
  logical.gridLaunch = 0;
  config.hostName = nullptr;
}

TEST_F(BridgeLaunch, ClusterMembersFailuresBecomeServerEndedButThree) {
  authenticate(u"alice");
  struct Case {
    uint8_t cluster;
    Status launch;
    Status returned;
  } const cases[] = {
      {1, HQ_E_NOMEM, HQ_E_SERVER_ENDED},
      {1, SHTC_E_LAUNCH_TIMEOUT, HQ_E_SERVER_ENDED},
      {1, LB_E_NO_HOST_FOR_REQUEST, LB_E_NO_HOST_FOR_REQUEST},
      {1, SHTC_E_USER_REFUSED, SHTC_E_USER_REFUSED},
      {1, HQ_E_LB_NO_RECONNECT_PORTS, HQ_E_LB_NO_RECONNECT_PORTS},
      {0, HQ_E_NOMEM, HQ_E_NOMEM},
      {0, SHTC_E_LAUNCH_TIMEOUT, SHTC_E_LAUNCH_TIMEOUT},
  };
  // The same failure is tried on both sides: HQ_E_NOMEM becomes HQ_E_SERVER_ENDED with cluster 1
  // and comes back unchanged with cluster 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.launch << " cluster " << int(c.cluster));
    logical.isLoadBalanced = c.cluster;
    service.failWith = c.launch;
    // Set on every pass, so each failure is checked by itself for leaving the callback in place; a
    // successful launch clears it.
    conversation.relisten = [](BridgeConversation*) {};
    EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), c.returned);
    EXPECT_NE(conversation.relisten, nullptr) << "the port opens again after a failed launch";
  }
  service.failWith = HQ_OK;
}

TEST_F(BridgeLaunch, AfterARefreshOrWhileTheHostPausesNothingIsLaunched) {
  authenticate(u"alice");
  state.generation.store(2);
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_OK) << "the refusal is the conversation's";
  EXPECT_EQ(conversation.finalStatus, SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_NE(conversation.replySink, nullptr);
  resetConversation();
  // The state is at generation 2, so a conversation marked 1 is stale. The redirect check returns
  // the refusal itself as well as storing it, where the launch entry above returned HQ_OK.
  conversation.generation = 1;  // accepted before the refresh
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_EQ(conversation.finalStatus, SHTC_E_NOT_ACCEPTING_WORK);
  EXPECT_FALSE(service.seen.called);
  EXPECT_TRUE(balancer.calls.empty());
  state.generation.store(1);

  resetConversation();
  runtime.state = HQ_SERVER_STATE_PAUSED;
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), SHTC_E_REFUSED_STATE4);
  EXPECT_EQ(conversation.finalStatus, HQ_OK) << "the gate leaves the conversation alone";
  runtime.state = 2;
  // The record is not reset within this test, so this covers all three attempts.
  EXPECT_FALSE(service.seen.called);
}

TEST_F(BridgeLaunch, TheClientTheLaunchSees) {
  ServerCommand french{};
  char16_t fr[] = u"fr_FR";
  french.locale = fr;
  french.localeLength = 5;
  french.localeIndex = 3;
  command.next = &french;
  // Differs from the command's fr_FR only in case. The command is still matched, giving index 3,
  // while locale() returns the client's own spelling.
  conversation.locale = u"FR_fr";
  conversation.localeLength = 5;
  claimLogin(u"mallory");
  conversation.resource = u"sales";
  conversation.resourceLength = 5;
  BridgeLaunchClient client(&state, &conversation, &ctx, &def);
  // Starts at 9, so the 0 expected below shows that user() writes the length even when it returns
  // null.
  uint32_t length = 9;
  EXPECT_EQ(client.user(&length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(client.credential(), nullptr);
  EXPECT_EQ(client.secondIdentity(&length), nullptr);
  const char16_t* locale = client.locale(&length);
  EXPECT_EQ(std::u16string(locale, length), u"FR_fr");
  EXPECT_EQ(client.localeIndex(), 3);
  const char16_t* resource = client.resource(&length);
  EXPECT_EQ(std::u16string(resource, length), u"sales");
  EXPECT_EQ(std::u16string(client.peerText()), u"192.0.2.7");
  EXPECT_EQ(client.clientNumber(), connection.id);
  EXPECT_EQ(client.childSocket(), -1) << "no listener";
  EXPECT_EQ(client.redirect(u"A5X", 3, u"far", 3, 77, u"", nullptr), HQ_OK) << "the answer went";
  EXPECT_FALSE(redirectSeen.identityGiven);
  EXPECT_FALSE(redirectSeen.credentialGiven);
  conversation.locale = u"de_DE";
  BridgeLaunchClient german(&state, &conversation, &ctx, &def);
  EXPECT_EQ(german.locale(&length), nullptr) << "no command for it: the default command";
  // Unlinks the local command from the fixture's chain before it goes out of scope.
  command.next = nullptr;
}

}  // namespace
}  // namespace hq::testing
