// The message-queue launch service through the launch driver and a fake launch extension: the
// one session identifier of a configuration, the queue server's environment and command line, who
// it runs as, and a launch that completes at the start.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/config/build/queue_def.h"
#include "hatcher/launch/services/obls_message_queue.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

std::u16string published(HostKernel* kernel) {
  char16_t text[40] = {};
  uint64_t size = sizeof text;
  EXPECT_EQ(kernel->hqNamedValueGet(u"SRVHATCH.INSTANCE", 17, HQ_NV_TEXT, text, &size), HQ_OK);
  return std::u16string(text, size / sizeof(char16_t));
}

class QueueService : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    queue.config = &config;
    queue.queueName = const_cast<char16_t*>(u"ORDERS.IN");
    queue.queueNameLength = 9;
    queue.managerName = const_cast<char16_t*>(u"HQTEST");
    queue.managerNameLength = 6;
    def.queue = &queue;
    environment[0] = EnvSetting{const_cast<char16_t*>(u"ZEL_HOME"), 8, const_cast<char16_t*>(u"/srv/q"), 6};
    environment[1] = EnvSetting{const_cast<char16_t*>(u"TRACE_LEVEL"), 11, const_cast<char16_t*>(u"2"), 1};
    def.environment = environment;
    def.environmentCount = 2;
  }
  void TearDown() override {
    state.launchedServers->hqMapClear();
    for (LaunchService* service : services) service->destroy();
    if (def.launchUser != runAs) configPool.hqPoolFree(def.launchUser);
    def.launchUser = nullptr;
    LaunchFixture::TearDown();
  }
  MessageQueueLaunchService* make(ServerDef* of) {
    auto* service = static_cast<MessageQueueLaunchService*>(oblsMessageQueueCreate(of, &config));
    EXPECT_NE(service, nullptr);
    services.push_back(service);
    of->launchService = service;
    return service;
  }
  Status launch(ServerDef* of, LaunchArgs args = {}) {
    uint8_t key[16] = {};
    return shtcLaunch(of->launchService, &args, key, &sink);
  }
  ChildRec* onlyChild() {
    MapNode* node = state.launchedServers->hqMapFirst(nullptr);
    return node ? static_cast<ChildRec*>(node->value) : nullptr;
  }

  QueueDef queue{};
  EnvSetting environment[2];
  char16_t runAs[4] = u"svc";
  std::vector<LaunchService*> services;
};

// Every queue server of the configuration gets the one identifier that the named value holds,
// then its queue manager and queue, then the definition's pairs; it gets no server parameters.
TEST_F(QueueService, TwoDefinitionsShareTheSessionIdentifierAndEachGetsItsOwnQueue) {
  QueueDef second{};
  second.config = &config;
  second.queueName = const_cast<char16_t*>(u"BILLING");
  second.queueNameLength = 7;
  ServerDef other{};
  other.config = &config;
  other.pool = &configPool;
  other.name = const_cast<char16_t*>(u"Biller");
  other.nameLength = 6;
  other.logicalServer = &logical;
  other.commands = &command;
  other.queue = &second;
  other.launchUser = runAs;
  def.launchUser = runAs;
  MessageQueueLaunchService* first = make(&def);
  MessageQueueLaunchService* biller = make(&other);
  const std::u16string id(first->sessionIdText());
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(std::u16string(biller->sessionIdText()), id);
  EXPECT_EQ(published(kernel_.get()), id);
  struct Case {
    ServerDef* def;
    std::vector<std::u16string> environment;
  } const cases[] = {
      {&def, {u"ZELQSID=" + id, u"ZELQMGR=HQTEST", u"ZELQUEUE=ORDERS.IN", u"ZEL_HOME=/srv/q", u"TRACE_LEVEL=2"}},
      // A queue that names no manager: the server's own default manager.
      {&other, {u"ZELQSID=" + id, u"ZELQMGR=", u"ZELQUEUE=BILLING"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.def->name, c.def->name + c.def->nameLength));
    ASSERT_EQ(launch(c.def), HQ_OK);
    EXPECT_EQ(els.environment, c.environment);
    EXPECT_TRUE(els.extra.empty());
    EXPECT_EQ(els.command, u"bin/hqserver -x");
    ASSERT_FALSE(els.options.empty());
    for (const std::u16string& option : els.options)
      EXPECT_EQ(option.rfind(u"objectserver", 0), std::u16string::npos) << std::string(option.begin(), option.end());
  }
  EXPECT_TRUE(loggedText(u"oblsMessageQueueCreateParms: for child 0x", LOG_TRACE));
  EXPECT_TRUE(loggedText(u" env bag already exists 0x", LOG_TRACE));
  state.launchedServers->hqMapClear();  // its children name the definitions of this test
}

// Without a run-as user the definition keeps the session user and launches with the session-user
// flags from then on; with one, the default flags and the definition's credential.
TEST_F(QueueService, LaunchUserAndFlags) {
  make(&def);
  BoundCallCtx bound;
  ASSERT_EQ(bound.status(), HQ_OK);
  const std::u16string sessionUser(bound.get()->userName, bound.get()->userNameLength);
  for (int launchNumber = 0; launchNumber < 2; ++launchNumber) {
    ASSERT_EQ(launch(&def), HQ_OK);
    EXPECT_EQ(els.launchFlags, 0x230u);
    ASSERT_NE(def.launchUser, nullptr);
    EXPECT_EQ(std::u16string(def.launchUser), sessionUser);
    EXPECT_EQ(def.launchAsSessionUser, 1u);
  }
  ServerDef runAsDef{};
  runAsDef.config = &config;
  runAsDef.pool = &configPool;
  runAsDef.name = const_cast<char16_t*>(u"RunAs");
  runAsDef.nameLength = 5;
  runAsDef.commands = &command;
  runAsDef.queue = &queue;
  runAsDef.launchUser = runAs;
  make(&runAsDef);
  ASSERT_EQ(launch(&runAsDef), HQ_OK);
  EXPECT_EQ(els.launchFlags, HQ_ELS_LAUNCH_DEFAULT);
  EXPECT_EQ(runAsDef.launchAsSessionUser, 0u);
  state.launchedServers->hqMapClear();
}

// The launch is complete once the process started: the caller's waiter is posted with 0 while the
// server has done nothing yet, and the child is not watched (it never connects back).
TEST_F(QueueService, SuccessComesAtTheStart) {
  def.launchUser = runAs;
  make(&def);
  SharedWaiter* waiter = shtcWaiterMake(&state);
  LaunchArgs args{};
  args.sharedCompletion = waiter;
  ASSERT_EQ(launch(&def, args), HQ_OK);
  uint32_t code = 1;
  EXPECT_EQ(waiter->event->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(std::u16string(logical.lastAccessStatus), u"Success");
  ChildRec* child = onlyChild();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->watched, 0u);
  EXPECT_EQ(child->registered, 0u);
  EXPECT_EQ(std::u16string(child->launchUser), u"svc");
  EXPECT_EQ(els.processes.size(), 1u);
  EXPECT_EQ(els.processes[0]->terminated.load(), 0);
  state.launchedServers->hqMapClear();
  shtcWaiterDrop(waiter);
}

// A session of a polling cluster is launched under the key of its process instance; its end, taken
// by the ended-child worker, is that key's disconnect on the cluster's record (never the end of a
// pending launch: the launch completed at the start). It is told while the configuration is held
// shared, as the processor's begin-stop holds it while the sessions leave on their stop messages;
// while the configuration's free holds it exclusively the end cannot be told, which is why the
// sessions are ended at the begin-stop.
TEST_F(QueueService, ASessionsEndIsTheDisconnectOfItsProcessInstance) {
  def.launchUser = runAs;
  logical.isLoadBalanced = 1;
  RecordingLb lb;
  def.lbServer = &lb;
  make(&def);
  struct Case {
    const char* holder;
    uint8_t exclusive;
    bool told;
  } const cases[] = {{"begin-stop", 0, true}, {"configuration free", 1, false}};
  uint8_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    lb.calls.clear();
    uint8_t key[16];
    for (uint8_t& byte : key) byte = uint8_t(++number);
    LaunchArgs args{};
    ASSERT_EQ(shtcLaunch(def.launchService, &args, key, &sink), HQ_OK);
    ChildRec* child = onlyChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(std::memcmp(child->serverUuid, key, sizeof key), 0);
    uint32_t childId = child->childId;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
      state.configLock->hqLockAcquire(c.exclusive, 1);
      held.store(true);
      while (!done.load()) std::this_thread::yield();
      state.configLock->hqLockRelease();
    });
    while (!held.load()) std::this_thread::yield();
    startWorker();
    EXPECT_EQ(shtcChildEndedPost(&state, childId), HQ_OK);
    drain();  // the child's end has been handled
    done.store(true);
    holder.join();
    EXPECT_EQ(tableCount(), 0u);
    std::vector<std::string> disconnects;
    for (const std::string& call : lb.calls)
      if (call != "time") disconnects.push_back(call);
    EXPECT_EQ(disconnects, c.told ? std::vector<std::string>{"disconnect"} : std::vector<std::string>{});
    if (c.told) {
      EXPECT_EQ(std::memcmp(lb.disconnected, key, sizeof key), 0);
    }
  }
  def.lbServer = nullptr;
}

TEST_F(QueueService, AFailedStartLeavesNoChild) {
  def.launchUser = runAs;
  make(&def);
  els.failWith = HQ_E_PROCESS_START;
  EXPECT_EQ(launch(&def), HQ_E_PROCESS_START);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(std::u16string(logical.lastAccessStatus), u"Failed");
}

}  // namespace
}  // namespace hq::testing
