// The redirect check of a version-2 client of a cluster: the balancer's key, a launch here for a
// choice of this server, the listener's redirect for another host (with an identity and a
// credential only for an authenticated client under Metadata authentication), and a grid host
// whose availability cannot be told.
#include "hatcher/core/bridge/tests/bridge_entry_fixture.h"
#include "hq/identity_service.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/recording_metadata.h"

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
      // An authenticated one is; this context offers no metadata interface (the runtime knows no
      // metadata server), so the call fails and nothing is sent.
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

// Bridge calls whose context reaches a recording metadata server as well as the runtime.
class WithMetadata : public RedirectCheck {
 protected:
  void SetUp() override {
    RedirectCheck::SetUp();
    authenticate(u"alice");
    balancer.chosenHost = u"far.example";  // on the server's own port
    ownOps_ = ctx.ctxOps;
    ownSession_ = ctx.session;
    contexts.attach(&ctx);
  }
  void TearDown() override {
    ctx.ctxOps = ownOps_;
    ctx.session = ownSession_;
    RedirectCheck::TearDown();
  }

  RecordingMetadata metadata;
  RecordingMetadataContexts contexts{metadata, u"Repo"};

 private:
  RuxCtxOps* ownOps_ = nullptr;
  RuxSession* ownSession_ = nullptr;
};

// The grid availability query goes to the metadata server through the call context, with the
// repository and namespace the metadata source kept: a hatcher found there lets the redirect
// stand; none found, a failed call or a refused query launch the client here.
class GridAvailability : public WithMetadata {
 protected:
  void SetUp() override {
    WithMetadata::SetUp();
    logical.gridLaunch = 1;
    config.metadataRepository = text(u"Repo");
    config.metadataNamespace = text(u"Zel");
  }
  void TearDown() override {
    hqRuxFreeString(&ctx, config.metadataRepository);
    hqRuxFreeString(&ctx, config.metadataNamespace);
    config.metadataRepository = config.metadataNamespace = nullptr;
    logical.gridLaunch = 0;
    WithMetadata::TearDown();
  }
  RuxString* text(std::u16string_view value) {
    RuxString* out = nullptr;
    EXPECT_EQ(hqRuxNewString(&ctx, static_cast<uint32_t>(value.size()), &out), HQ_OK);
    std::copy(value.begin(), value.end(), out->text());
    return out;
  }
};

TEST_F(GridAvailability, AHatcherFoundOnTheChosenHostLetsTheRedirectStand) {
  const struct {
    const char* name;
    RecordingMetadata::Reply reply;
    bool redirected;
    std::u16string trace;
    uint32_t error;  // logged at ERROR, or 0
  } cases[] = {
      {"found", {HQ_OK, 0, u"<Objects><ServerComponent Id=\"G6HT0002.GZ000002\"/></Objects>"}, true,
       u"Remote server hatcher is available for redirection.", 0},
      {"none found", {HQ_OK, 0, u"<Objects/>"}, false, u"Remote server hatcher is not available for redirection.", 0},
      {"call failed", {HQ_E_TIMEOUT, 0, u""}, false,
       u"Unable to determine if remote server hatcher is available for redirection.", SHTC_MSG_KVR_QUERY_FAILED},
      {"query refused", {HQ_OK, 1, u""}, false,
       u"Unable to determine if remote server hatcher is available for redirection.", SHTC_MSG_KVR_QUERY_RC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logger.records.clear();
    service.seen = LaunchSeen{};
    redirectSeen = RedirectSeen{};
    metadata.reply(c.reply);
    EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), c.redirected ? HQ_E_NO_MORE : HQ_OK);
    EXPECT_EQ(redirectSeen.calls, c.redirected ? 1 : 0);
    EXPECT_EQ(service.seen.called, !c.redirected);
    EXPECT_TRUE(loggedText(c.trace, LOG_TRACE));
    EXPECT_EQ(loggedText(u"Allowing redirection for grid launch server to proceed due to server hatcher "
                         u"being available on redirection host far.example",
                         LOG_TRACE),
              c.redirected);
    if (c.error) EXPECT_TRUE(logged(c.error, LOG_ERROR));
  }
  ASSERT_EQ(metadata.queries().size(), 4u);
  const RecordingMetadata::Query query = metadata.queries()[0];
  EXPECT_EQ(query.repository, u"Repo");
  EXPECT_EQ(query.type, u"ServerComponent");
  EXPECT_EQ(query.nameSpace, u"Zel");
  EXPECT_EQ(query.flags, 0x2984u);
  EXPECT_EQ(query.options,
            u"<XMLSelect search=\"*[UsedByComponents/ServerComponent[@Id='A5X']] and "
            u"[SoftwareTrees/Tree[@TreeType='MachineGroup']/Members/Machine[@Name='far.example']]\"/>");
  EXPECT_EQ(metadata.uses.load(), 0);
}

// Under Metadata authentication the redirect of an authenticated client carries the one-time
// login the metadata server made for it; a login not made is logged, and the client is sent
// without one.
class RedirectCredential : public WithMetadata {
 protected:
  void SetUp() override {
    WithMetadata::SetUp();
    chooseElsewhere();
    logical.authService = SHTC_AUTH_METADATA;
  }
  void TearDown() override {
    logical.authService = 0;
    state.accessSecurity = 0;
    WithMetadata::TearDown();
  }
};

TEST_F(RedirectCredential, TheClientIsSentWithTheOneTimeLoginMadeForIt) {
  const struct {
    const char* name;
    uint8_t accessSecurity;
    Status made;
    std::u16string identity, credential;
  } cases[] = {
      {"made", 1, HQ_OK, u"alice", u"otp-alice"},
      {"refused by the metadata server", 1, HQ_E_PERMISSION_DENIED, u"", u""},
      {"access security off", 0, HQ_OK, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logger.records.clear();
    redirectSeen = RedirectSeen{};
    state.accessSecurity = c.accessSecurity;
    metadata.oneTimeStatus = c.made;
    EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_E_NO_MORE);
    EXPECT_EQ(redirectSeen.calls, 1);
    EXPECT_EQ(redirectSeen.identity, c.identity);
    EXPECT_EQ(redirectSeen.credential, c.credential);
    EXPECT_EQ(logged(SHTC_MSG_MAIN_108, LOG_WARN), c.accessSecurity && c.made != HQ_OK);
  }
  EXPECT_EQ(metadata.oneTimeUsers(), (std::vector<std::u16string>{u"alice", u"alice"}));
  EXPECT_EQ(metadata.uses.load(), 0);
  EXPECT_EQ(contexts.stringsHeld.load(), 0);
}

// The client's authenticated identity is in force on the placing thread while the balancer
// chooses, and only then; a client without one is placed with none in force.
class PlacingIdentityDouble final : public IdentityService {
 public:
  Status hqIdLogon(uint32_t, const LogonRecord*, uint32_t, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
  Status hqIdCallerCred(SecurityCredential**, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
  Status hqIdAssume(SecurityCredential* credential) override {
    inForce = credential;
    return HQ_OK;
  }
  void hqIdRevert() override { inForce = nullptr; }
  Status hqIdCurrentName(char16_t*, uint32_t*, char16_t*, uint32_t*, uint32_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  SecurityCredential* inForce = nullptr;
};

class NamedCredential final : public SecurityCredential {
 public:
  void release() override {}
};

TEST_F(RedirectCheck, TheClientsIdentityIsInForceWhileTheBalancerPlacesIt) {
  PlacingIdentityDouble security;
  NamedCredential credential;
  state.security = &security;
  std::vector<SecurityCredential*> seen;
  balancer.duringRedirect = [&] { seen.push_back(security.inForce); };
  logical.gridLaunch = 1;
  chooseElsewhere();
  authenticate(u"alice");
  conversation.credential = &credential;
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_E_NO_MORE);
  EXPECT_EQ(security.inForce, nullptr);
  resetConversation();
  claimLogin(u"bob");  // claimed, not authenticated
  EXPECT_EQ(shtcBridgeRedirectCheck(&conversation, &ctx), HQ_E_NO_MORE);
  EXPECT_EQ(seen, (std::vector<SecurityCredential*>{&credential, nullptr}));
  balancer.duringRedirect = nullptr;
  logical.gridLaunch = 0;
  state.security = nullptr;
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
