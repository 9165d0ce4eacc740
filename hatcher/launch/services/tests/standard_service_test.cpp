// The standard launch service through the launch driver and a fake launch extension: who the
// server runs as, what the extension is handed, a failed start, the hand-over of pooled and
// delayed-connection servers, and an exit that comes before the start has finished.
#include <cstring>

#include "hatcher/launch/children/child_proof.h"
#include "hatcher/launch/services/obls_process.h"
#include "hatcher/launch/services/obls_standard.h"
#include "hatcher/launch/services/obls_standard_user.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

class StandardService : public LaunchFixture {
 protected:
  Status launch(LaunchArgs args = {}) {
    service = static_cast<StandardLaunchService*>(oblsStandardCreate(&def, &config));
    def.launchService = service;
    if (!args.client && service->mode() != LaunchMode::kMultiUser) args.client = &client;
    std::memset(key, 0, sizeof key);
    return shtcLaunch(service, &args, key, &sink);
  }
  void TearDown() override {
    state.launchedServers->hqMapClear();
    if (service) service->destroy();
    LaunchFixture::TearDown();
  }
  ChildRec* child() {
    MapNode* node = state.launchedServers->hqMapFind(0, reinterpret_cast<const char16_t*>(key), 16);
    return node ? static_cast<ChildRec*>(node->value) : nullptr;
  }
  void SetUp() override {
    LaunchFixture::SetUp();
    client.connection = 31;
    client.bridge = &conversation;
  }
  BridgeConversation conversation;
  FakeClient client;
  StandardLaunchService* service = nullptr;
  uint8_t key[16] = {};
};

TEST_F(StandardService, LaunchUserRules) {
  char16_t runAs[] = u"svc";
  CallCtx ctx{};
  ctx.userName = u"hatcher";
  ctx.userNameLength = 7;
  struct Case {
    const char* what;
    char16_t* launchUser;
    uint8_t sessionUser;
    bool clientAllowed;
    uint32_t clientLaunch;
    Status status;
    std::u16string user;
    bool clientIdentity;
  } const cases[] = {
      {"definition's run-as user", runAs, 0, true, 0, HQ_OK, u"svc", false},
      {"session user, kept", nullptr, 1, false, 0, HQ_OK, u"hatcher", false},
      {"client's identity", nullptr, 0, true, 0, HQ_OK, u"alice", true},
      {"client launch refused", nullptr, 0, true, 2, SHTC_E_USER_REFUSED, u"", false},
      {"multi-user without a user", nullptr, 0, false, 0, HQ_E_INVALID_ARG, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    def.launchUser = c.launchUser;
    def.launchAsSessionUser = c.sessionUser;
    logical.clientLaunch = c.clientLaunch;
    LaunchUser user{};
    EXPECT_EQ(oblsLaunchUser(&def, &ctx, &client, c.clientAllowed, &user), c.status);
    EXPECT_EQ(user.user ? std::u16string(user.user) : u"", c.user);
    EXPECT_EQ(user.clientIdentity, c.clientIdentity);
    if (c.sessionUser) {
      ASSERT_NE(def.launchUser, nullptr) << "the first launch keeps the session user";
      ctx.userName = u"other";
      EXPECT_EQ(oblsLaunchUser(&def, &ctx, &client, false, &user), HQ_OK);
      EXPECT_EQ(std::u16string(user.user), u"hatcher");
      configPool.hqPoolFree(def.launchUser);
    }
  }
  def.launchUser = nullptr;
  EXPECT_TRUE(logged(SHTC_MSG_USER_REFUSED, LOG_ERROR));
}

TEST_F(StandardService, PlainLaunchHandsTheClientSocketAndTheCommandLine) {
  ASSERT_EQ(launch(), HQ_OK);
  EXPECT_EQ(els.command, u"bin/hqserver -x");
  EXPECT_EQ(els.launchFlags, HQ_ELS_LAUNCH_DEFAULT);
  EXPECT_EQ(els.extra, std::vector<std::u16string>{u"ZEL_SOCKET=9"});
  ASSERT_FALSE(els.options.empty());
  EXPECT_EQ(els.options.back().rfind(u"objectserverparms=protocol=bridge spawned spp=8581 cid=", 0), 0u);
  ChildRec* launched = child();
  ASSERT_NE(launched, nullptr);
  // The launch's own proof goes to the server in its environment only.
  char16_t proof[SHTC_PROOF_TEXT_LENGTH];
  shtcProofText(launched->proof, proof);
  std::u16string proofText(proof, SHTC_PROOF_TEXT_LENGTH);
  EXPECT_EQ(els.environment, (std::vector<std::u16string>{u"ZEL_SOCKET=9", u"ZEL_CBPROOF=" + proofText}));
  for (const std::u16string& option : els.options) EXPECT_EQ(option.find(proofText), std::u16string::npos);
  EXPECT_NE(proofText, std::u16string(32, u'0'));
  // The client waits for this server: its Connect Back takes the client over.
  EXPECT_EQ(launched->waitingConnectionId, 31u);
  EXPECT_EQ(launched->clientConversation, &conversation);
  EXPECT_EQ(launched->process, els.processes[0].get());
  EXPECT_EQ(std::u16string(launched->processIdText), u"4242");
  EXPECT_EQ(launched->clientNumber, 7u);
  EXPECT_TRUE(logged(SHTC_MSG_PROCESS_STARTED, LOG_INFO));
  EXPECT_EQ(state.serversRunning.load(), 1u);
}

// With SSL options a client that cannot be redirected (an encrypted one, or one that follows no
// redirect) is handed its server as a plain launch's client, not redirected to a reconnect port:
// its socket is handed over and the server is not told to wait for a delayed connection.
TEST_F(StandardService, AClientThatCannotBeRedirectedIsHandedItsServer) {
  SslOptions tls{};
  config.sslOptions = &tls;
  client.followsRedirect = false;
  ASSERT_EQ(launch(), HQ_OK);
  EXPECT_EQ(service->mode(), LaunchMode::kDelayedConnection);
  EXPECT_EQ(els.extra, std::vector<std::u16string>{u"ZEL_SOCKET=9"});
  for (const std::u16string& option : els.options) EXPECT_EQ(option.find(u"delayconn"), std::u16string::npos);
  ChildRec* launched = child();
  ASSERT_NE(launched, nullptr);
  EXPECT_EQ(launched->waitingConnectionId, 31u);
  EXPECT_EQ(launched->sharedWaiter, nullptr);
  EXPECT_EQ(client.redirectedPort, 0u);
  config.sslOptions = nullptr;
}

// A credential is handed on with the delegation flag only when it is the client's own, the
// identity service calls it delegated, and the host allows constrained delegation; a kind the
// service cannot tell fails the launch's request.
TEST_F(StandardService, DelegatedClientCredentialIsFlaggedOnlyWhereAllowed) {
  struct Credential final : SecurityCredential {
    void release() override {}
  } clientCredential, ownCredential;
  struct Kinds final : IdentityService {
    Status hqIdLogon(uint32_t, const LogonRecord*, uint32_t, StatusSink*) override { return HQ_OK; }
    Status hqIdCallerCred(SecurityCredential**, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
    void hqIdRevert() override {}
    Status hqIdCurrentName(char16_t*, uint32_t*, char16_t*, uint32_t*, uint32_t) override { return HQ_OK; }
    Status hqIdCredentialKind(SecurityCredential*, uint32_t* out, StatusSink*) override {
      *out = kind;
      return status;
    }
    uint32_t kind = HQ_CRED_KIND_LOGON;
    Status status = HQ_OK;
  } kinds;
  struct Case {
    const char* what;
    SecurityCredential* credential;
    uint32_t kind;
    Status query;
    bool allowed;
    Status status;
    uint32_t flags;
    const char16_t* line;  // the DEBUG line, or null
  } const cases[] = {
      {"delegated, allowed", &clientCredential, HQ_CRED_KIND_DELEGATED, HQ_OK, true, HQ_OK,
       HQ_ELS_LAUNCH_DEFAULT | HQ_ELS_LAUNCH_DELEGATION, u"ZEL_CONSTRAINED_DELEG_ENABLED enabled."},
      {"delegated, not allowed", &clientCredential, HQ_CRED_KIND_DELEGATED, HQ_OK, false, HQ_OK,
       HQ_ELS_LAUNCH_DEFAULT, u"ZEL_CONSTRAINED_DELEG_ENABLED not enabled."},
      {"a logon's credential", &clientCredential, HQ_CRED_KIND_LOGON, HQ_OK, true, HQ_OK,
       HQ_ELS_LAUNCH_DEFAULT, nullptr},
      {"not the client's credential", &ownCredential, HQ_CRED_KIND_DELEGATED, HQ_OK, true, HQ_OK,
       HQ_ELS_LAUNCH_DEFAULT, nullptr},
      {"kind unknown", &clientCredential, 0, HQ_E_INVALID_ARG, true, HQ_E_INVALID_ARG, 0, nullptr},
  };
  state.security = &kinds;
  client.clientCredential = &clientCredential;
  service = static_cast<StandardLaunchService*>(oblsStandardCreate(&def, &config));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    kinds.kind = c.kind;
    kinds.status = c.query;
    if (c.allowed) setenv("ZEL_CONSTRAINED_DELEG_ENABLED", "1", 1);
    else unsetenv("ZEL_CONSTRAINED_DELEG_ENABLED");
    ChildRec child{};
    child.credential = c.credential;
    child.connection = &client;
    ProcessStartRequest start{};
    EXPECT_EQ(oblsSecurityParms(service, u"bin/hqserver", &child, &start), c.status);
    EXPECT_EQ(start.launchFlags, c.flags);
    std::vector<std::u16string> lines;
    for (const LogRecord& record : logger.records)
      if (record.level == LOG_DEBUG && record.text.find(u"ZEL_CONSTRAINED") != std::u16string::npos)
        lines.push_back(record.text);
    EXPECT_EQ(lines, c.line ? std::vector<std::u16string>{c.line} : std::vector<std::u16string>{});
  }
  unsetenv("ZEL_CONSTRAINED_DELEG_ENABLED");
  state.security = nullptr;
}

TEST_F(StandardService, FailedStartLeavesNoChildAndRecordsFailed) {
  els.failWith = HQ_E_PROCESS_START;
  EXPECT_EQ(launch(), HQ_E_PROCESS_START);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(state.serversRunning.load(), 0u);
  EXPECT_EQ(std::u16string(logical.lastAccessStatus), u"Failed");
  EXPECT_TRUE(logged(SHTC_MSG_LAUNCH_FAILED, LOG_ERROR));
}

// A multi-user server's launch is complete only once the server connected back: its start
// leaves the waiter alone, and an end before the Connect Back fails the launch.
TEST_F(StandardService, MultiUserServerCompletesItsWaiterOnlyAtConnectBack) {
  ServerPortSlot slot{};
  slot.port = 9001;
  def.portSlots = &slot;
  def.portSlotCount = 1;
  char16_t runAs[] = u"svc";
  def.launchUser = runAs;
  SharedWaiter* waiter = shtcWaiterMake(&state);
  LaunchArgs args{};
  args.port = 9001;
  args.sharedCompletion = waiter;
  ASSERT_EQ(launch(args), HQ_OK);
  uint32_t code = 1;
  EXPECT_EQ(waiter->event->hqEventGetCode(&code), HQ_E_NOT_POSTED);
  EXPECT_EQ(slot.launchedServer, child()->serverUuid);
  bool multiuser = false;
  for (const std::u16string& option : els.options)
    multiuser |= option.find(u"multiuser port=9001 zellangrunas=client") != std::u16string::npos;
  EXPECT_TRUE(multiuser);
  state.launchedServers->hqMapClear();
  ASSERT_EQ(waiter->event->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, HQ_E_SERVER_ENDED) << "the server ended before it connected back";
  EXPECT_EQ(slot.launchedServer, nullptr) << "the slot is free once the server ended";
  shtcWaiterDrop(waiter);
  def.launchUser = nullptr;
}

// Nobody connects back: the hand-over times out, stops the process and removes the child, and
// its waiter outlives every post.
TEST_F(StandardService, HandOverTimeOutStopsTheServer) {
  for (bool pooled : {true, false}) {
    SCOPED_TRACE(pooled ? "pooled" : "delayed connection");
    SslOptions tls{};
    logical.pooled = pooled;
    config.sslOptions = pooled ? nullptr : &tls;
    char16_t runAs[] = u"svc";
    def.launchUser = pooled ? runAs : nullptr;
    def.launchTimeoutMs = 50;
    els.processes.clear();
    EXPECT_EQ(launch(), SHTC_E_LAUNCH_TIMEOUT);
    ASSERT_EQ(els.processes.size(), 1u);
    EXPECT_EQ(els.processes[0]->terminated.load(), 1);
    EXPECT_EQ(tableCount(), 0u);
    EXPECT_TRUE(els.processes[0]->released.load());
    EXPECT_TRUE(logged(SHTC_E_LAUNCH_TIMEOUT, LOG_ERROR));
    service->destroy();
    service = nullptr;
  }
  def.launchUser = nullptr;
  config.sslOptions = nullptr;
}

// The process ends, and its end is queued, while its start is still binding it to the child: the
// worker either frees the child before the start found it (the start then logs the process's life
// and releases it) or waits for the start. Either way nothing is used after it is freed, and the
// log holds the process's start, its exit reason and its end.
TEST_F(StandardService, ExitBeforeTheStartHasFinished) {
  for (bool workerFirst : {true, false}) {
    SCOPED_TRACE(workerFirst ? "the worker frees the child first" : "either may come first");
    logger.records.clear();
    els.processes.clear();
    startWorker();
    els.onStart = [&](uint64_t childId) {
      els.processes.back()->exit = 104;
      ASSERT_EQ(shtcChildEndedPost(&state, uint32_t(childId)), HQ_OK);
      if (workerFirst) drain();
    };
    ASSERT_EQ(launch(), HQ_OK);
    drain();
    EXPECT_EQ(tableCount(), 0u);
    EXPECT_TRUE(logged(SHTC_MSG_PROCESS_STARTED, LOG_INFO));
    EXPECT_TRUE(logged(SHTC_MSG_EXIT_104, LOG_ERROR));
    EXPECT_TRUE(logged(SHTC_MSG_PROCESS_ENDED, LOG_INFO));
    EXPECT_TRUE(els.processes[0]->released.load());
    EXPECT_EQ(state.serversRunning.load(), 0u);
  }
}

// A delayed-connection server is not handed its client, which comes to its reconnect port: it is
// told of no client socket (a descriptor it was never given would fail its start).
TEST_F(StandardService, ADelayedConnectionServerIsToldOfNoClientSocket) {
  SslOptions tls{};
  config.sslOptions = &tls;
  def.launchTimeoutMs = 50;
  EXPECT_EQ(launch(), SHTC_E_LAUNCH_TIMEOUT);
  ASSERT_EQ(els.processes.size(), 1u);
  EXPECT_TRUE(els.extra.empty());
  for (const std::u16string& pair : els.environment) EXPECT_NE(pair.rfind(u"ZEL_SOCKET=", 0), 0u) << "told of a socket";
  bool delayed = false;
  for (const std::u16string& option : els.options) delayed |= option.find(u"delayconn") != std::u16string::npos;
  EXPECT_TRUE(delayed);
  config.sslOptions = nullptr;
}

// A server may end, and the ended-servers worker free its child, while its launch still waits to
// hand the client over; the launch's failure then names the user from the request's own copy.
TEST_F(StandardService, TheRequestsUserOutlivesItsChild) {
  logical.pooled = true;
  char16_t runAs[] = u"svc";
  def.launchUser = runAs;
  service = static_cast<StandardLaunchService*>(oblsStandardCreate(&def, &config));
  def.launchService = service;
  LaunchArgs args{};
  args.client = &client;
  ChildRec* made = nullptr;
  LaunchRequest* request = nullptr;
  ASSERT_EQ(service->prepareChild(nullptr, &args, key, &sink, &made), HQ_OK);
  ASSERT_EQ(service->buildRequest(nullptr, made, &sink, &request), HQ_OK);
  made->free(made);
  ASSERT_NE(request->user, nullptr);
  EXPECT_EQ(std::u16string(request->user), u"svc");
  service->freeRequest(request);
  def.launchUser = nullptr;
}

TEST_F(StandardService, MaskedIdentitiesInStartAndEndLines) {
  state.maskIdentities = 1;
  logger.records.clear();
  RecordingLogger plain;  // the rendered texts, to see what the lines name
  state.logger = &plain;
  ASSERT_EQ(launch(), HQ_OK);
  ChildRec* launched = child();
  ASSERT_NE(launched, nullptr);
  oblsChildEnded(launched);
  bool start = false, end = false;
  for (const LogRecord& record : plain.records) {
    start |= record.text.find(u"<child process>") != std::u16string::npos &&
             record.text.find(u"<user identity ") != std::u16string::npos;
    end |= record.text.find(u"<user identity>") != std::u16string::npos;
    EXPECT_EQ(record.text.find(u"alice"), std::u16string::npos);
  }
  EXPECT_TRUE(start);
  EXPECT_TRUE(end);
  state.launchedServers->hqMapClear();
  state.logger = &logger;
}

}  // namespace
}  // namespace hq::testing
