// RefreshApplicationServer on a Server Hatcher serving a metadata configuration: the query it
// sends, servers added, moved and removed with their ports, launched servers abandoned or
// registered again, the failures of the query and of the answer, a name that cannot go into a
// query, the deferred stop when nothing is left to serve, and two refreshes at once.
#include <thread>
#include <tuple>
#include <vector>

#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/admin/tests/admin_refresh_app_server_fixture.h"
#include "hatcher/core/tests/recording_lb_server.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

class AppServerRefresh : public AppServerRefreshFixture {};

TEST_F(AppServerRefresh, AddedServerListensMovedServerFollowsRemovedServerCloses) {
  ServerDef* alpha = definition(u"SV0001");
  ASSERT_NE(alpha, nullptr);
  ASSERT_TRUE(acceptingOnLoopback(ports[0]));
  ASSERT_TRUE(acceptingOnLoopback(ports[1]));
  Repository next = initial;
  next.servers = {{u"SV0001", u"alpha", ports[2]}, {u"SV0003", u"gamma", ports[3]}};
  answerWith(next);

  EXPECT_EQ(refresh(u"sales"), HQ_OK);  // application servers are named without regard to case

  ASSERT_EQ(metadata.options().size(), 1u);
  EXPECT_EQ(metadata.options()[0], shtcAppServerOptions(u"unit", u"sales"));
  EXPECT_EQ(definition(u"SV0001"), alpha) << "updated in place";
  EXPECT_EQ(alpha->listenPort->port, ports[2]);
  EXPECT_EQ(definition(u"SV0002"), nullptr);
  ASSERT_NE(definition(u"SV0003"), nullptr);
  EXPECT_FALSE(acceptingOnLoopback(ports[0])) << "the port alpha left";
  EXPECT_FALSE(acceptingOnLoopback(ports[1])) << "the removed server's port";
  EXPECT_TRUE(acceptingOnLoopback(ports[2]));
  EXPECT_TRUE(acceptingOnLoopback(ports[3]));
  EXPECT_TRUE(admin.log.calls().empty());
  EXPECT_EQ(state.config->appServers[0]->mode.value.load(), SHTC_APPSERVER_IDLE);
}

// A logical server that comes to name a security package has the port of the updated server
// registered with the host's security services; a refused registration fails the refresh.
TEST_F(AppServerRefresh, ANewSecurityPackageRegistersTheServersPort) {
  struct Ports final : IdentityService {
    Status hqIdLogon(uint32_t, const LogonRecord*, uint32_t, StatusSink*) override { return HQ_OK; }
    Status hqIdCallerCred(SecurityCredential**, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
    void hqIdRevert() override {}
    Status hqIdCurrentName(char16_t*, uint32_t*, char16_t*, uint32_t*, uint32_t) override { return HQ_OK; }
    Status hqIdRegisterPort(uint32_t port, uint32_t reserved, uint64_t reserved2, StatusSink*) override {
      registered.push_back({port, reserved, reserved2});
      return answer;
    }
    std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> registered;
    Status answer = HQ_OK;
  } security;
  state.security = &security;
  Repository same = initial;
  answerWith(same);
  EXPECT_EQ(refresh(u"Sales"), HQ_OK);
  EXPECT_TRUE(security.registered.empty()) << "no package, nothing to register";

  Repository kerberos = initial;
  kerberos.securityPackage = u"Kerberos";
  answerWith(kerberos);
  EXPECT_EQ(refresh(u"Sales"), HQ_OK);
  using Registration = std::tuple<uint32_t, uint32_t, uint64_t>;
  const std::vector<Registration> first = {Registration{ports[0], 0, 0}};
  EXPECT_EQ(security.registered, first);
  answerWith(kerberos);
  EXPECT_EQ(refresh(u"Sales"), HQ_OK);
  EXPECT_EQ(security.registered.size(), 1u) << "an unchanged package registers nothing again";

  Repository ntlm = initial;
  answerWith(ntlm);
  EXPECT_EQ(refresh(u"Sales"), HQ_OK);  // the package goes
  ntlm.securityPackage = u"NTLM";
  answerWith(ntlm);
  security.answer = HQ_E_PERMISSION_DENIED;
  EXPECT_EQ(refresh(u"Sales"), HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(context.resultCode, HQ_E_PERMISSION_DENIED);
  state.security = nullptr;
}

TEST_F(AppServerRefresh, UnknownApplicationServerIsRefused) {
  metadata.reply({HQ_OK, 0, u"<Objects/>"});  // the reader finds no object in it
  EXPECT_EQ(refresh(u"Nowhere"), SHTC_E_SRVUPDATE_34B);
  EXPECT_EQ(context.resultCode, SHTC_E_SRVUPDATE_34B);
  EXPECT_EQ(logged(SHTC_MSG_SRVUPDATE_34C, LOG_ERROR), 2);
  EXPECT_TRUE(
      loggedText(SHTC_MSG_SRVUPDATE_34C, u"Server Nowhere, to be updated, is not in the metadata server.", LOG_ERROR));
  ASSERT_NE(definition(u"SV0001"), nullptr);
  EXPECT_TRUE(acceptingOnLoopback(ports[0]));
}

// The query's failures, each by where it met the query; the definitions stay as they were.
TEST_F(AppServerRefresh, QueryFailuresAnswerByTheirStep) {
  struct Case {
    const char* what;
    RecordingMetadata::Reply reply;
    Status interfaceStatus;
    Status answer;
    uint32_t loggedId;
    Status callFailedWith;  // 0: the call is not failed
  } const cases[] = {
      {"no metadata interface", {}, HQ_E_NOT_SUPPORTED, SHTC_E_KVR_QUERY_FAILED, SHTC_E_KVR_QUERY_FAILED,
       SHTC_E_KVR_QUERY_FAILED},
      {"the call fails", {HQ_E_CALL_ABANDONED, 0, u""}, HQ_OK, HQ_E_CALL_ABANDONED, SHTC_MSG_KVR_QUERY_FAILED, 0},
      {"the server refuses the query", {HQ_OK, 2, u""}, HQ_OK, 1, SHTC_MSG_KVR_QUERY_RC, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    context.resultCode = 0;
    metadata.interfaceStatus = c.interfaceStatus;
    if (c.interfaceStatus == HQ_OK) metadata.reply(c.reply);  // no query without an interface
    EXPECT_EQ(refresh(u"Sales"), c.answer);
    EXPECT_EQ(logged(c.loggedId, LOG_ERROR), 1);
    EXPECT_EQ(context.resultCode, c.callFailedWith);
    EXPECT_NE(definition(u"SV0002"), nullptr);
    metadata.interfaceStatus = HQ_OK;
  }
  EXPECT_TRUE(loggedText(SHTC_MSG_KVR_QUERY_RC,
                         u"The metadata server call kviIfaceGetMetadataObjects answered with return code 2.",
                         LOG_ERROR));
}

// A name that would change the query is refused before any query is built.
TEST_F(AppServerRefresh, NameWithQueryCharactersIsRefused) {
  for (const char16_t* name : {u"O'Brien", u"a\"b", u"a<b", u"a&b", u"a]b"}) {
    context.resultCode = 0;
    EXPECT_EQ(refresh(name), SHTC_E_KVR_UNSAFE_NAME);
    EXPECT_EQ(context.resultCode, SHTC_E_KVR_UNSAFE_NAME);
  }
  EXPECT_TRUE(metadata.queries().empty());
}

TEST_F(AppServerRefresh, HatcherMissingFromTheAnswerIsRefused) {
  Repository next = initial;
  next.hatcher = false;
  answerWith(next);
  EXPECT_EQ(refresh(u"Sales"), SHTC_MSG_SRVUPDATE_22C);
  EXPECT_EQ(logged(SHTC_MSG_SRVUPDATE_22D, LOG_ERROR), 1);  // the hatcher goes by a name: "unit"
  EXPECT_NE(definition(u"SV0001"), nullptr);
}

// Nothing left to serve (the hatcher has no list of the application server's servers, or an empty
// one): every definition goes and the Server Hatcher stops, deferred. An application server no
// longer known here whose answer has no list is unknown.
TEST_F(AppServerRefresh, NothingLeftStopsDeferred) {
  auto expectStopped = [&] {
    EXPECT_EQ(context.resultCode, SHTC_MSG_SRVUPDATE_34D);
    EXPECT_EQ(logged(SHTC_MSG_SRVUPDATE_34D, LOG_ERROR), 2);
    EXPECT_EQ(admin.log.calls(), std::vector<std::string>{"deferredStop"});
    EXPECT_EQ(definition(u"SV0001"), nullptr);
    EXPECT_EQ(state.config->appServerCount, 0);
    EXPECT_FALSE(acceptingOnLoopback(ports[0]));
    logger.records.clear();
    admin.log.clear();
    context.resultCode = 0;
  };
  Repository none = initial;
  none.servers.clear();
  none.serverRefs = false;
  answerWith(none);
  EXPECT_EQ(refresh(u"Sales"), SHTC_MSG_SRVUPDATE_34D);
  expectStopped();

  answerWith(none);
  EXPECT_EQ(refresh(u"Sales"), SHTC_E_SRVUPDATE_34B);
  EXPECT_EQ(logged(SHTC_MSG_SRVUPDATE_34C, LOG_ERROR), 2);

  answerWith(initial);
  EXPECT_EQ(refresh(u"Sales"), HQ_OK) << "served again";
  EXPECT_TRUE(acceptingOnLoopback(ports[0]));
  ASSERT_EQ(state.config->appServerCount, 1);
  none.serverRefs = true;
  answerWith(none);
  EXPECT_EQ(refresh(u"Sales"), SHTC_MSG_SRVUPDATE_34D);
  expectStopped();
}

// Servers launched for a removed definition are abandoned and let go of it; with shutdown, those of
// an updated one are abandoned too, before the update.
class LaunchedServersOfARefresh : public AppServerRefreshFixture, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(LaunchedServersOfARefresh, RemovedAndShutDownDefinitionsAbandonTheirServers) {
  const uint8_t shutdown = GetParam();
  ChildRec* ofAlpha = launched(definition(u"SV0001"));
  ChildRec* ofBeta = launched(definition(u"SV0002"));
  ScriptedServerRef& alphaRef = refs[0];
  ScriptedServerRef& betaRef = refs[1];
  Repository next = initial;
  next.servers = {initial.servers[0]};
  answerWith(next);

  EXPECT_EQ(refresh(u"Sales", shutdown), HQ_OK);

  EXPECT_EQ(ofBeta->closed, 1);
  EXPECT_EQ(ofBeta->serverDef, nullptr);
  EXPECT_EQ(betaRef.log.calls(), (std::vector<std::string>{"abandon", "administration", "deferred stop"}));
  EXPECT_EQ(ofAlpha->closed, shutdown);
  EXPECT_EQ(alphaRef.log.calls().empty(), !shutdown);
  EXPECT_EQ(ofAlpha->serverDef, definition(u"SV0001"));
  EXPECT_EQ(state.abandonedRunning.load(), 1u + shutdown);
  EXPECT_FALSE(acceptingOnLoopback(ports[1]));
}

INSTANTIATE_TEST_SUITE_P(Shutdown, LaunchedServersOfARefresh, ::testing::Values(uint8_t{0}, uint8_t{1}));

// Without shutdown, running servers of a load-balanced logical server are registered again once its
// cluster completed its update.
TEST_F(AppServerRefresh, RunningServersOfAClusterAreRegisteredAgain) {
  RecordingProcessor processor;
  processor.configLock = state.configLock;
  RecordingCluster cluster("LS0001");
  CallLog clusterLog;
  cluster.log = &clusterLog;
  RecordingLbServer member;
  ServerDef* alpha = definition(u"SV0001");
  state.config->processor = &processor;
  alpha->logicalServer->cluster = &cluster;
  alpha->lbServer = &member;
  ChildRec* child = launched(alpha);
  Repository next = initial;
  next.loadBalanced = true;
  answerWith(next);

  EXPECT_EQ(refresh(u"Sales"), HQ_OK);

  std::string id = std::to_string(child->childId);
  EXPECT_TRUE(loggedText(0, u"Attempting to re-register child id " + std::u16string(id.begin(), id.end()) + u" (alpha)",
                         LOG_DEBUG));
  ASSERT_EQ(member.names(), std::vector<std::string>{"register process"});
  EXPECT_EQ(child->closed, 0);
  EXPECT_EQ(state.config->appServers[0]->mode.value.load(), SHTC_APPSERVER_IDLE);
  // The test's processor and cluster, not the configuration's to stop and destroy.
  alpha->logicalServer->cluster = nullptr;
  state.config->processor = nullptr;
}

// Two refreshes of the application server at once: each runs whole, one after the other.
TEST_F(AppServerRefresh, TwoRefreshesAtOnceEachRunWhole) {
  Repository next = initial;
  next.servers = {{u"SV0001", u"alpha", ports[2]}, {u"SV0002", u"beta", ports[1]}};
  answerWith(next);
  answerWith(next);
  Status results[2] = {};
  std::vector<std::thread> callers;
  for (Status& result : results)
    callers.emplace_back([&] {
      BoundCallCtx bound;
      contexts.attach(bound.get());
      result = refresh(u"Sales", 0, bound.get());
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(results[0], HQ_OK);
  EXPECT_EQ(results[1], HQ_OK);
  EXPECT_EQ(metadata.queries().size(), 2u);
  EXPECT_EQ(definition(u"SV0001")->listenPort->port, ports[2]);
  EXPECT_TRUE(acceptingOnLoopback(ports[2]));
  EXPECT_TRUE(acceptingOnLoopback(ports[1]));
  EXPECT_FALSE(acceptingOnLoopback(ports[0]));
}

}  // namespace
}  // namespace hq::testing
