// The grid service's prepareChild and buildRequest entries and the job they form, with the grid
// double as hqegrid: who the job runs as, the job name, the argument text, the job's environment
// and the hosts it may run on, and the refusals before anything reaches the grid.
#include <algorithm>
#include <optional>

#include "hatcher/config/option_list.h"
#include "hatcher/launch/children/child_proof.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hatcher/launch/grid/tests/grid_fixture.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

using Env = std::vector<std::pair<std::u16string, std::u16string>>;

class GridRequest : public GridFixture {
 protected:
  void SetUp() override {
    GridFixture::SetUp();
    state.hostName = const_cast<char16_t*>(u"hatch.example");
    state.hostNameLength = 13;
    // A client's user is resolved through the system's accounts before it is mapped.
    client.userText = u"root";
    bound.emplace();  // once the kernel is there
    ASSERT_EQ(bound->status(), HQ_OK);
  }
  void TearDown() override {
    release();
    bound.reset();
    GridFixture::TearDown();
  }
  Status prepare(LaunchMode kind, const LaunchArgs& args) {
    EXPECT_NE(makeService(kind), nullptr);
    return prepareOnly(args);
  }
  // prepareChild of the service made last.
  Status prepareOnly(const LaunchArgs& args) {
    std::memset(key, 0, sizeof key);
    ChildRec* made = nullptr;
    Status status = def.launchService->prepareChild(bound->get(), &args, key, &sink, &made);
    child = static_cast<GridChildRec*>(made);
    return status;
  }
  Status build() {
    LaunchRequest* made = nullptr;
    Status status = def.launchService->buildRequest(bound->get(), child, &sink, &made);
    request = static_cast<GridLaunchRequest*>(made);
    return status;
  }
  // The job options alone, on a request of the configuration's pool.
  Status jobOptions() {
    void* block = configPool.hqPoolAlloc(sizeof(GridLaunchRequest), HQ_POOL_ZERO);
    request = new (block) GridLaunchRequest{};
    return oblsGridJobOptions(static_cast<GridLaunchService*>(def.launchService), bound->get(),
                              command.command, child, &sink, request);
  }
  // As the launch driver does when a launch ends before its start: the child, then the request.
  void release() {
    if (child) child->free(child);
    child = nullptr;
    if (request) def.launchService->freeRequest(request);
    request = nullptr;
  }
  static std::u16string text(const char16_t* p, uint64_t length) {
    return p ? std::u16string(p, length) : std::u16string();
  }
  Env environment() const {
    Env out;
    for (uint64_t i = 0; i < request->jobDesc.environmentCount; ++i) {
      const GridEnvPair& pair = request->jobDesc.environment[i];
      out.emplace_back(text(pair.name, pair.nameLength), text(pair.value, pair.valueLength));
    }
    return out;
  }
  std::u16string arguments() const {
    return text(request->jobDesc.arguments, request->jobDesc.argumentsLength);
  }
  OptionList* list(uint32_t flags, std::initializer_list<std::pair<const char16_t*, const char16_t*>> options,
                   uint32_t optionFlags = 0) {
    OptionList* made = shtcOptionListCreate(&config, flags, 0);
    for (const auto& [name, value] : options)
      EXPECT_EQ(shtcOptionSet(made, name, uint32_t(std::char_traits<char16_t>::length(name)), nullptr, 0,
                              optionFlags, value,
                              value ? uint32_t(std::char_traits<char16_t>::length(value)) : 0),
                HQ_OK);
    return made;
  }
  size_t loggedCount(uint32_t msgId, uint32_t level) const {
    va_list none{};
    std::u16string id = messageId(msgId, none);
    return size_t(std::count_if(logger.records.begin(), logger.records.end(),
                                [&](const LogRecord& r) { return r.level == level && r.text == id; }));
  }

  std::optional<BoundCallCtx> bound;
  GridChildRec* child = nullptr;
  GridLaunchRequest* request = nullptr;
};

// Job name, host list and request for each kind, through the service's own entries.
TEST_F(GridRequest, JobNameAndHostListByKind) {
  struct Case {
    const char* what;
    LaunchMode kind;
    const char16_t* hosts;  // the launch's
    std::u16string clientUser;
    bool balanced;
    Status status;
    std::u16string namePrefix{};  // the job name before the key text
    std::u16string hostList{};
  } const cases[] = {
      {"multi-user, the launch's hosts", LaunchMode::kMultiUser, u"h1,h2", u"", true, HQ_OK,
       u"Workspace_", u"h1,h2"},
      {"multi-user, the cluster's servers", LaunchMode::kMultiUser, nullptr, u"", true, HQ_OK,
       u"Workspace_", u"node1,node2"},
      {"multi-user, not balanced but hosts given", LaunchMode::kMultiUser, u"h5", u"", false, HQ_OK,
       u"Workspace_", u"h5"},
      {"multi-user, not balanced and no hosts", LaunchMode::kMultiUser, nullptr, u"", false,
       HQ_E_INVALID_ARG},
      {"pooled: a client's user stays out of the name", LaunchMode::kPooled, u"h3", u"root", true,
       HQ_OK, u"Workspace_", u"h3"},
      {"plain with a user name; the launch's hosts are not kept", LaunchMode::kPlain, u"h4", u"root",
       true, HQ_OK, u"root_Workspace_", u"node1,node2"},
      {"plain without a user name", LaunchMode::kPlain, nullptr, u"", true, HQ_OK, u"Workspace_",
       u"node1,node2"},
      {"plain, not balanced", LaunchMode::kPlain, nullptr, u"root", false, HQ_E_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logical.isLoadBalanced = c.balanced;
    client.userText = c.clientUser;
    ASSERT_EQ(prepare(c.kind, argsFor(c.kind, c.hosts)), HQ_OK);
    ASSERT_EQ(build(), c.status);
    if (c.status != HQ_OK) {
      EXPECT_EQ(request, nullptr);
      EXPECT_TRUE(logged(c.status, LOG_ERROR));
      release();
      continue;
    }
    const GridJobDesc& desc = request->jobDesc;
    EXPECT_EQ(text(desc.jobName, desc.jobNameLength), c.namePrefix + keyText(child->serverUuid));
    EXPECT_EQ(desc.jobName, child->jobName) << "the name is the child's";
    EXPECT_EQ(text(desc.hostList, desc.hostListLength), c.hostList);
    EXPECT_EQ(desc.hostList[desc.hostListLength], u'\0');
    EXPECT_EQ(text(desc.command, desc.commandLength), u"bin/hqserver -x");
    EXPECT_EQ(desc.jobKind, 8u);
    EXPECT_EQ(request->childId, child->childId);
    EXPECT_EQ(request->jobCallback, &GridJobCallback);
    ASSERT_NE(child->gridSession, nullptr);
    EXPECT_EQ(request->gridSession, child->gridSession);
    EXPECT_EQ(child->gridInfoHeld, 1);
    release();
  }
}

// What the server is told of the hatcher and what reaches the job: the server parameters carry
// "sph" (plain servers "delayconn" first, as their client comes by redirect); the launch's proof
// reaches the job in its environment only; no client socket ever does; the grid's options close
// the argument text.
TEST_F(GridRequest, ParametersEnvironmentAndGridOptionsByKind) {
  grid.options = u"-queue fast";
  for (LaunchMode kind : {LaunchMode::kMultiUser, LaunchMode::kPooled, LaunchMode::kPlain}) {
    SCOPED_TRACE(int(kind));
    ASSERT_EQ(prepare(kind, argsFor(kind)), HQ_OK);
    ASSERT_EQ(build(), HQ_OK);
    std::u16string args = arguments();
    std::u16string parms = kind == LaunchMode::kPlain ? u"delayconn sph=hatch.example" : u"sph=hatch.example";
    EXPECT_NE(args.find(parms), std::u16string::npos) << std::string(args.begin(), args.end());
    EXPECT_EQ(args.rfind(u"/nologo /noterminal ", 0), 0u);
    EXPECT_NE(args.find(u" /objectserverparms \""), std::u16string::npos);
    EXPECT_TRUE(args.ends_with(u" /queue fast"));
    char16_t proof[SHTC_PROOF_TEXT_LENGTH];
    shtcProofText(child->proof, proof);
    std::u16string proofText(proof, SHTC_PROOF_TEXT_LENGTH);
    EXPECT_EQ(args.find(proofText), std::u16string::npos);
    EXPECT_EQ(args.find(u"ZEL_SOCKET"), std::u16string::npos);
    Env env = environment();
    EXPECT_NE(std::find(env.begin(), env.end(), std::pair<std::u16string, std::u16string>(u"ZEL_CBPROOF", proofText)),
              env.end());
    for (const auto& pair : env) EXPECT_NE(pair.first, u"ZEL_SOCKET");
    // The start waits on the launch's own start event and (pooled, plain) the hand-over waiter.
    EXPECT_NE(request->startEvent, nullptr);
    EXPECT_EQ(request->startEvent, child->startEvent.load());
    EXPECT_EQ(child->startEventHeld, request->startEvent) << "the child owns it until a start takes it";
    EXPECT_EQ(request->handOver, kind == LaunchMode::kMultiUser ? nullptr : child->sharedWaiter);
    release();
  }
}

// The argument text joins the command line, the environment and the grid's options as
// "/NAME value", one blank apart; secrets and the client socket stay out of it, and an option the
// job's argv would not keep whole is refused.
// A launch refused between its request and its start (the host server stopping): the driver frees
// the request, and the child's free may come later, once another thread lets go of it. The start
// event stays the child's until a start takes it over, so neither side posts on or releases what
// the other released (ASan reports either).
TEST_F(GridRequest, ALaunchThatNeverStartsLeavesTheStartEventToItsChild) {
  for (LaunchMode kind : {LaunchMode::kMultiUser, LaunchMode::kPooled, LaunchMode::kPlain}) {
    SCOPED_TRACE(int(kind));
    ASSERT_EQ(prepare(kind, argsFor(kind, u"h1")), HQ_OK);
    ASSERT_EQ(build(), HQ_OK);
    HostEvent* event = request->startEvent;
    def.launchService->freeRequest(request);
    request = nullptr;
    EXPECT_EQ(child->startEvent.load(), event);
    EXPECT_EQ(child->startEventHeld, event);
    release();
  }
}

TEST_F(GridRequest, ArgumentTextAndEnvironment) {
  constexpr uint32_t kUpper = SHTC_OPTLIST_UPPER_NAMES;
  struct Case {
    const char* what;
    bool cmd, env;
    std::u16string gridOptions;
    const char16_t* badValue;  // added to the command line
    Status status;
    std::u16string arguments{};
    Env environment{};
  } const cases[] = {
      {"all three", true, true, u"-queue fast", nullptr, HQ_OK,
       u"/nologo /objectserverparms \"a b\" /E 1 /queue fast", {{u"E", u"1"}, {u"METAPASS", u"pw"}}},
      {"nothing at all", false, false, u"", nullptr, HQ_OK, u"", {}},
      {"grid options only", false, false, u"-queue fast", nullptr, HQ_OK, u"  /queue fast", {}},
      {"command line only", true, false, u"", nullptr, HQ_OK, u"/nologo /objectserverparms \"a b\"  ", {}},
      {"a double quote", true, false, u"", u"x\" /evil y \"z", SHTC_E_LAUNCH_TEXT},
      {"a tab", true, false, u"", u"x\t/evil", SHTC_E_LAUNCH_TEXT},
      {"a quote among the grid's options", false, false, u"-queue a\"b", nullptr, SHTC_E_LAUNCH_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    grid.options = c.gridOptions;
    ASSERT_EQ(prepare(LaunchMode::kMultiUser, argsFor(LaunchMode::kMultiUser, u"h1")), HQ_OK);
    if (c.cmd) child->cmdList = list(0, {{u"nologo", nullptr}, {u"objectserverparms", u"a b"}});
    if (c.badValue) {
      EXPECT_EQ(shtcOptionSet(child->cmdList, u"locale", 6, nullptr, 0, 0, c.badValue,
                              uint32_t(std::char_traits<char16_t>::length(c.badValue))),
                HQ_OK);
    }
    shtcOptionListDestroy(child->envList);  // the one the child was made with: empty
    child->envList = nullptr;
    if (c.env) {
      child->envList = list(kUpper, {{u"E", u"1"}, {u"ZEL_SOCKET", u"9"}});
      EXPECT_EQ(shtcOptionSet(child->envList, u"METAPASS", 8, nullptr, 0, SHTC_OPT_SECRET, u"pw", 2), HQ_OK);
    }
    ASSERT_EQ(jobOptions(), c.status);
    if (c.status == HQ_OK) {
      EXPECT_EQ(arguments(), c.arguments);
      EXPECT_EQ(request->jobDesc.arguments == nullptr, c.arguments.empty());
      EXPECT_EQ(environment(), c.environment);
    } else {
      EXPECT_EQ(request->jobDesc.arguments, nullptr);
      EXPECT_TRUE(logged(c.status, LOG_ERROR));
    }
    release();
  }
}

// Launched as the balancing algorithms launch it, the job reaches the grid as it was formed: its
// name, command, arguments, environment and hosts, on a session of the application server's grid.
TEST_F(GridRequest, TheGridGetsTheJobAsFormed) {
  grid.options = u"-queue fast";
  ASSERT_NE(makeService(LaunchMode::kMultiUser), nullptr);
  grid.delivery = GridDouble::Delivery::kRunAtOnce;
  connectBackOnAdd();
  ASSERT_EQ(launchOnPort(), HQ_OK);
  std::vector<GridDouble::Job> jobs = grid.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const GridDouble::Job& job = jobs[0];
  EXPECT_EQ(job.jobName, u"Workspace_" + keyText(key));
  EXPECT_EQ(job.command, u"bin/hqserver -x");
  EXPECT_EQ(job.arguments.rfind(u"/nologo /noterminal ", 0), 0u);
  EXPECT_TRUE(job.arguments.ends_with(u" /queue fast"));
  EXPECT_EQ(job.hostList, u"node1,node2");
  EXPECT_EQ(job.jobKind, 8u);
  ASSERT_TRUE(job.sessionGiven);
  EXPECT_EQ(job.session.partition, u"hqtest");
  EXPECT_EQ(job.session.timeOutSeconds, 30u);
  bool proof = false;
  for (const auto& [name, value] : job.environment) {
    EXPECT_NE(name, u"ZEL_SOCKET");
    if (name != u"ZEL_CBPROOF") continue;
    proof = true;
    EXPECT_EQ(job.arguments.find(value), std::u16string::npos) << "a secret in the argument text";
  }
  EXPECT_TRUE(proof);
}

// Refusals before anything is made: no port, no client, no one to run as, a client the logical
// server does not launch for.
TEST_F(GridRequest, PrepareRefusals) {
  struct Case {
    const char* what;
    LaunchMode kind;
    bool withClient;
    uint16_t port;
    char16_t* runAs;
    uint32_t clientLaunch;
    Status status;
    uint32_t message;  // logged at ERROR, or 0: nothing logged
  } const cases[] = {
      {"multi-user on port 0", LaunchMode::kMultiUser, false, 0, const_cast<char16_t*>(u"alice"), 0,
       HQ_E_INVALID_ARG, 0},
      {"pooled without a client", LaunchMode::kPooled, false, 0, const_cast<char16_t*>(u"alice"), 0,
       HQ_E_INVALID_ARG, 0},
      {"plain without a client", LaunchMode::kPlain, false, 0, const_cast<char16_t*>(u"alice"), 0,
       HQ_E_INVALID_ARG, 0},
      {"multi-user without a user", LaunchMode::kMultiUser, false, kSlotPort, nullptr, 0,
       HQ_E_INVALID_ARG, 0},
      {"pooled without a user", LaunchMode::kPooled, true, 0, nullptr, 0, HQ_E_INVALID_ARG, 0},
      {"plain client refused", LaunchMode::kPlain, true, 0, nullptr, 2, SHTC_E_USER_REFUSED,
       SHTC_MSG_USER_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    def.launchUser = c.runAs;
    logical.clientLaunch = c.clientLaunch;
    LaunchArgs args{};
    args.port = c.port;
    args.client = c.withClient ? &client : nullptr;
    EXPECT_NE(makeService(c.kind), nullptr);
    logger.records.clear();
    ASSERT_EQ(prepareOnly(args), c.status);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(tableCount(), 0u);
    if (c.message) EXPECT_EQ(loggedCount(c.message, LOG_ERROR), 1u);
    else EXPECT_TRUE(logger.records.empty());
  }
}

// The child each kind makes: who it runs as, its entries, its start event, its waiter, its hosts.
TEST_F(GridRequest, ChildByKind) {
  client.userText = u"carol";
  client.second = u"carol@REALM";
  for (LaunchMode kind : {LaunchMode::kMultiUser, LaunchMode::kPooled, LaunchMode::kPlain}) {
    SCOPED_TRACE(int(kind));
    ASSERT_EQ(prepare(kind, argsFor(kind, u"h1,h2")), HQ_OK);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(text(child->userName, child->userNameLength), u"alice") << "the run-as user";
    EXPECT_EQ(child->watched, 1);
    EXPECT_EQ(child->free, &oblsGridChildFree);
    EXPECT_EQ(child->terminate, &oblsGridTerminate);
    EXPECT_EQ(child->releaseProcess, &oblsGridReleaseProcess);
    EXPECT_EQ(child->processEnded, &oblsGridChildEnded);
    EXPECT_EQ(child->appServerRefresh, &oblsGridPublishHosts);
    ASSERT_NE(child->startEventHeld, nullptr);
    EXPECT_EQ(child->startEvent.load(), child->startEventHeld);
    EXPECT_EQ(text(child->hostList, child->hostListLength), kind == LaunchMode::kPlain ? u"" : u"h1,h2");
    if (kind == LaunchMode::kMultiUser) {
      EXPECT_EQ(child->port, kSlotPort);
      EXPECT_EQ(child->connection, nullptr);
    } else {
      EXPECT_EQ(child->connection, &client);
      ASSERT_NE(child->sharedWaiter, nullptr) << "the launch's own hand-over waiter";
      EXPECT_EQ(child->waiter.load(), child->sharedWaiter->event);
      EXPECT_EQ(child->ownsWaiter, 1);
    }
    // A plain server's client is redirected to it: nobody waits on its Connect Back for a socket.
    EXPECT_EQ(child->waitingConnectionId, 0u);
    EXPECT_EQ(std::u16string(child->launchUser), kind == LaunchMode::kPlain ? u"carol" : u"alice");
    release();
  }
}

// A definition that launches as the session user keeps that user from its first launch on.
TEST_F(GridRequest, SessionUserIsKept) {
  def.launchUser = nullptr;
  def.launchAsSessionUser = 1;
  CallCtx ctx{};
  ctx.userName = u"hatcher";
  ctx.userNameLength = 7;
  ASSERT_NE(makeService(LaunchMode::kPooled), nullptr);
  LaunchArgs args = argsFor(LaunchMode::kPooled);
  ChildRec* made = nullptr;
  ASSERT_EQ(def.launchService->prepareChild(&ctx, &args, key, &sink, &made), HQ_OK);
  child = static_cast<GridChildRec*>(made);
  EXPECT_EQ(std::u16string(child->userName), u"hatcher");
  EXPECT_EQ(child->credential, nullptr);
  ASSERT_NE(def.launchUser, nullptr);
  EXPECT_EQ(std::u16string(def.launchUser), u"hatcher");
  release();
  configPool.hqPoolFree(def.launchUser);
  def.launchUser = nullptr;
}

// Whatever the grid answered, a launch without grid information or a session fails with one
// status, logged twice; the job is never formed.
TEST_F(GridRequest, NoSessionIsOneStatus) {
  for (GridDouble::Op op : {GridDouble::kInfoQuery, GridDouble::kSessionOpen}) {
    SCOPED_TRACE(int(op));
    ASSERT_EQ(prepare(LaunchMode::kMultiUser, argsFor(LaunchMode::kMultiUser, u"h1")), HQ_OK);
    grid.answers[op] = HQ_E_NOMEM;
    logger.records.clear();
    EXPECT_EQ(build(), SHTC_MSG_GRID_350);
    grid.answers[op] = HQ_OK;
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(loggedCount(SHTC_MSG_GRID_350, LOG_ERROR), 2u);
    EXPECT_EQ(child->gridSession, nullptr);
    release();
  }
}

}  // namespace
}  // namespace hq::testing
