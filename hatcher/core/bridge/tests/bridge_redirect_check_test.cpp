// The redirect check of a version-2 client of a cluster: the balancer's key, a launch here for a
// choice of this server, the listener's redirect for another host (with an identity and a
// credential only for an authenticated client under Metadata authentication), and a grid host
// whose availability cannot be told.
#include "hatcher/core/bridge/tests/bridge_entry_fixture.h"

namespace hq::testing {
namespace {

class RedirectCheck : public BridgeEntryFixture {
 protected:
  void chooseElsewhere() {
    balancer.chosenHost = u"far.example";
    balancer.chosenPort = 5000;
  }
};

TEST_F(RedirectCheck, ThisServerChosenIsLaunchedHere) {
  authenticate(u"alice");
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_OK);
  EXPECT_TRUE(service.seen.called);
  EXPECT_EQ(redirectSeen.calls, 0);
}

TEST_F(RedirectCheck, TheKeyIsTheLoginNameOnAGridAndTheResourceOtherwise) {
  claimLogin(u"alice");
  conversation.resource = u"sales";
  conversation.resourceLength = 5;
  chooseElsewhere();
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_E_NO_MORE);
  logical.gridLaunch = 1;
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_E_NO_MORE);
  logical.gridLaunch = 0;
  ASSERT_EQ(balancer.calls.size(), 2u);
  EXPECT_EQ(balancer.calls[0].key, u"sales");
  EXPECT_EQ(balancer.calls[1].key, u"alice");
}

TEST_F(RedirectCheck, IdentityAndCredentialGoOnlyWithAnAuthenticatedClientUnderMetadata) {
  chooseElsewhere();
  struct Case {
    const char* name;
    uint32_t authService;
    const char16_t* identity;
    Status status;
    int redirects;
  } const cases[] = {
      // Host authentication: the redirect carries neither.
      {"host kind, authenticated", SHTC_AUTH_HOST, u"alice", HQ_E_NO_MORE, 1},
      // A claimed login name is never resolved into a credential.
      {"metadata kind, login only claimed", SHTC_AUTH_METADATA, nullptr, HQ_E_NO_MORE, 1},
      // An authenticated one is; the metadata server that makes credentials is not reachable here,
      // so nothing is sent.
      {"metadata kind, authenticated", SHTC_AUTH_METADATA, u"alice", HQ_E_NOT_SUPPORTED, 0},
  };
  state.accessSecurity = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetConversation();
    claimLogin(u"alice");
    if (c.identity) authenticate(c.identity);
    logical.authService = c.authService;
    EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), c.status);
    EXPECT_EQ(redirectSeen.calls, c.redirects);
    if (c.redirects) {
      EXPECT_EQ(redirectSeen.id, u"A5X");
      EXPECT_EQ(redirectSeen.host, u"far.example");
      EXPECT_EQ(redirectSeen.port, 5000u);
      EXPECT_FALSE(redirectSeen.identityGiven);
      EXPECT_FALSE(redirectSeen.credentialGiven);
    }
  }
  EXPECT_TRUE(logged(SHTC_MSG_REDIRECT, LOG_INFO));
  EXPECT_TRUE(loggedText(u"Preparing to send redirect message to client", LOG_TRACE));
  state.accessSecurity = 0;
  logical.authService = 0;
}

TEST_F(RedirectCheck, AGridHostWhoseHatcherCannotBeConfirmedMeansALaunchHere) {
  authenticate(u"alice");
  logical.gridLaunch = 1;
  balancer.chosenHost = u"far.example";  // on the server's own port
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_OK);
  EXPECT_TRUE(service.seen.called);
  EXPECT_EQ(redirectSeen.calls, 0);
  EXPECT_TRUE(logged(SHTC_MSG_KVR_QUERY_FAILED, LOG_ERROR));
  EXPECT_TRUE(loggedText(u"Unable to determine if remote server hatcher is available", LOG_TRACE));
  logical.gridLaunch = 0;
}

TEST_F(RedirectCheck, TheAccessCheckComesBeforeAnyRedirect) {
  logical.usesServerAccessSecurity = 1;
  claimLogin(u"alice");
  chooseElsewhere();
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_E_BRIDGE_05D);
  EXPECT_EQ(redirectSeen.calls, 0);
  EXPECT_TRUE(balancer.calls.empty());
  EXPECT_EQ(logical.unauthorizedAccesses.value.load(), 1u);
  logical.usesServerAccessSecurity = 0;
}

TEST(GridSelection, ValuesAreQuotedAndAnApostropheIsRefused) {
  std::u16string selection;
  ASSERT_TRUE(shtcBridgeGridSelection(u"A<1>&\"", 6, u"h.example", 9, &selection));
  EXPECT_EQ(selection,
            u"<XMLSelect search=\"*[UsedByComponents/ServerComponent[@Id='A&lt;1&gt;&amp;&quot;']] and "
            u"[SoftwareTrees/Tree[@TreeType='MachineGroup']/Members/Machine[@Name='h.example']]\"/>");
  EXPECT_FALSE(shtcBridgeGridSelection(u"A5X", 3, u"h'] or [1='1", 12, &selection));
  EXPECT_FALSE(shtcBridgeGridSelection(u"x' or '1'='1", 12, u"h", 1, &selection));
}

}  // namespace
}  // namespace hq::testing
