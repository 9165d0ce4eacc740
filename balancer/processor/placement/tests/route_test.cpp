// The choice of an instance for one client: what refuses a request at once, the algorithm's
// choice and the counts of the instance that takes the client, the wait on "ConnAvailable" and
// what its posts lead to, launches and their failure limit, and the hand-out of server processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/processor/placement/lb_choose_or_launch.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/placement/lb_placement.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/placement/tests/route_support.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"

namespace hq::testing {
namespace {

using Ids = std::vector<std::u16string>;

// Fixture for placements on one cluster, "LS1", with one machine, host and local peer. The
// chooser, the launch block and the hatcher are test doubles that record their calls, so a test
// arranges instances, scripts the answers, calls route() and then checks the counts and the
// recorded calls.
class RouteTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    chooser.processor = &processor;
    hatcher.pool = &pool;
    hatcher.statusSink = &sink;
    hatcher.runtimeLogger = &runtimeLogger;
    hatcher.sessionFactory = &contexts;
    setState(LB_STATE_RUNNING);
    processor.timerWakeEvent = kernel.hqEventCreate(nullptr, &sink, "TimerWake");
    processor.connUuidMap = kernel.hqMapCreate(nullptr, &sink, "ConnUUIDMap");
    processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
    processor.hatcherCallbacks = &launches;
    machine = model().machine(u"h1", true);
    host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    logical = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", logical, LB_PEER_OBJECT_HATCHER, &chooser);
    // Tests compare these cells with absolute numbers, so each starts from a fresh init before any
    // instance or client is counted.
    for (LbCounterCell* cell : {&cluster->pendingClients, &cluster->timedOutClients, &cluster->runningServers,
                                &cluster->runningServersLocal, &cluster->possibleServers})
      cell->init();
    peer = model().peer(cluster, machine, host, true);
    // Reconnect port requests for instances of this peer go to the LocalHatcher, which records the
    // instance ids asked for and answers from its queue.
    peer->processor = &hatcher;
  }
  void TearDown() override {
    // The environment belongs to the whole test process: a limit left set by one test would change
    // how many launches a later one may fail.
    unsetenv("RUXLB_MBRIDGE_FAILMIN");
    // Put back before the base teardown runs, so that it does not meet the LocalHatcher behind the
    // peer.
    peer->processor = &processor;
    // The process instances come from process() and not from the model, so they are freed here.
    // The id and the lock go first, because the instance's memory holds the only pointers to them
    // used here.
    for (LbConnInst* process : processes_) {
      ctx->ctxOps->freeString(ctx, 1, process->id);
      process->lock->release();
      lbPoolDelete(&pool, process);
    }
    for (HostMap* map : maps_) map->release();
    // A name cache present on the cluster is pool memory; it is freed before the pointer is
    // cleared and before the base teardown.
    if (auto* cache = reinterpret_cast<void*>(cluster->serverNameCache.get())) pool.hqPoolFree(cache);
    cluster->serverNameCache.clear();
    processor.connUuidMap->release();
    processor.connUuidMap = nullptr;
    processor.timerWakeEvent->release();
    processor.timerWakeEvent = nullptr;
    processor.hatcherCallbacks = nullptr;
    LbModelTest::TearDown();
  }

  // Changes the state under its lock but posts nothing to connAvailable, so a script can stop the
  // processor in the middle of a choice and leave the route to notice the state by itself.
  void setState(uint32_t state) {
    processor.stateLock->hqLockAcquire(1, 1);
    processor.state = state;
    processor.stateLock->hqLockRelease();
  }

  // An instance of a new server of the cluster on the local peer.
  LbConnInst* instance(const char16_t* serverId, uint32_t kind, uint32_t state = LB_INST_IDLE,
                       std::u16string_view svid = {}) {
    LbServer* server = model().server(cluster, serverId, host);
    // This value is what a launch is given as its wait: the launch tests expect 5000 in
    // TestLaunches::waits.
    server->availabilityTimeoutMs = 5000;
    // The definition keeps a pointer and a length, so the text is copied to the pool and outlives
    // the caller's view. The copy has no terminator; its length alone bounds it.
    if (!svid.empty()) {
      auto* text = static_cast<char16_t*>(pool.hqPoolAlloc(svid.size() * sizeof(char16_t), 0));
      std::memcpy(text, svid.data(), svid.size() * sizeof(char16_t));
      server->definition->svid = {text, svid.size()};
    }
    // The endpoint name ends up in the instance id: "S1" gives the endpoint "S1EP" and, on this
    // host and machine, the id "S1EP_!HT1_@h1" that the tests compare.
    LbEndpoint* endpoint = model().endpoint(server, std::u16string(serverId) + u"EP", kind, 9000 + cluster->servers.count);
    return model().instance(endpoint, peer, state);
  }

  // A process instance of parent for the process UUID text.
  LbConnInst* process(LbConnInst* parent, std::u16string_view uuid, uint32_t state = LB_INST_RUNNING) {
    // The parent's map is created with its first process and noted in maps_, so TearDown releases
    // it exactly once however many processes the parent gets.
    if (!parent->processInstances) {
      parent->processInstances = kernel.hqMapCreate(nullptr, &sink, "Process Instance List");
      maps_.push_back(parent->processInstances);
    }
    auto* made = lbPoolNew<LbConnInst>(&pool);
    made->endpoint = parent->endpoint;
    made->peer = parent->peer;
    made->parent = parent;
    // For the parent "S1EP_!HT1_@h1" the id becomes that text, then "_#", then the UUID text.
    // Tests compare it with what the hatcher was asked.
    made->id = model().string(textOf(parent->id) + u"_#" + std::u16string(uuid));
    made->lock = kernel.hqLockCreate(nullptr, &sink, nullptr);
    made->state = state;
    made->abandoned.init();
    Status status = HQ_OK;
    // The key is the raw UTF-16 text of the UUID and its length is in bytes: 36 characters make
    // 72. The map gets no entry destructor, so processes_ remains the owner.
    parent->processInstances->hqMapInsert(0, 0, made, nullptr, uuid.data(),
                                          static_cast<uint32_t>(uuid.size() * sizeof(char16_t)), &status);
    processes_.push_back(made);
    return made;
  }

  // A process of a running instance that an algorithm choosing processes names every time.
  LbConnInst* alwaysChosenProcess() {
    chooser.flags = LBALG_PROCESS_CHOICE;
    LbConnInst* chosen = process(instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_RUNNING),
                                 u"00000000-0000-4000-8000-000000000001");
    // The script outlives this function, so the pointer is captured by value. It ignores the
    // candidates and names the process even after its port has failed, which the retry tests
    // depend on.
    chooser.script = [chosen](LbListNode*, LbConnInst** out) {
      *out = chosen;
      return HQ_OK;
    };
    return chosen;
  }

  Status route(uint32_t remainingMs, LbConnInst** chosen, LbListNode* candidates = nullptr,
               const LbRequestParams* request = nullptr) {
    // The start time is taken at the call, so remainingMs counts from here. Null candidates mean
    // all the cluster's instances; an empty list therefore can't be passed through this helper.
    // The cluster lock is not taken here either.
    return lbClusterChooseOrLaunch(&processor, &sink, remainingMs, lbNowMs(),
                                   candidates ? candidates : cluster->instances, request, nullptr, chosen);
  }

  // Counts records whose whole text is equal; a message that merely contains the text does not
  // count.
  size_t logged(const std::u16string& text) const {
    size_t count = 0;
    for (const auto& record : runtimeLogger.records) count += record.text == text;
    return count;
  }

  TestChooser chooser;
  TestLaunches launches;
  LocalHatcher hatcher;
  LbMachine* machine = nullptr;
  LbHost* host = nullptr;
  LogicalServerDef* logical = nullptr;
  LbCluster* cluster = nullptr;
  LbPeer* peer = nullptr;

 private:
  std::vector<LbConnInst*> processes_;
  std::vector<HostMap*> maps_;
};

// Taking a client raises the pending count of the instance, its machine and the cluster together.
// An idle Bridge instance is handed out as it is, without a launch.
TEST_F(RouteTest, TheChosenInstanceHoldsOnePendingClientMore) {
  LbConnInst* one = instance(u"S1", LB_ENDPOINT_BRIDGE);
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(1000, &chosen), HQ_OK);
  EXPECT_EQ(chosen, one);
  EXPECT_EQ(one->pendingClients, 1);
  EXPECT_EQ(machine->pendingClients, 1);
  EXPECT_EQ(cluster->pendingClients.get(), 1);
  EXPECT_EQ(logged(u"Host h1 pending count raised to 1"), 1u);
  EXPECT_TRUE(launches.ports.empty());
}

// Only a step that calls out with a call context binds one: a Bridge instance is taken with none
// bound under the cluster lock, so a bind that fails fails only the steps that need it.
TEST_F(RouteTest, OnlyAStepThatCallsOutBindsACallContext) {
  // Named "S0" because alwaysChosenProcess() creates the server "S1" later in this test.
  LbConnInst* one = instance(u"S0", LB_ENDPOINT_BRIDGE);
  contexts.bindStatus = HQ_E_RUX_SESSION_UNAVAILABLE;
  const int before = contexts.binds;
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(route(1000, &chosen), HQ_OK);
  EXPECT_EQ(chosen, one);
  EXPECT_EQ(contexts.binds, before);

  // A chosen process needs its port from the hatcher, and that call takes a call context. The
  // failed bind must reach the caller and leave no pending client on the process.
  LbConnInst* process = alwaysChosenProcess();
  chosen = nullptr;
  EXPECT_EQ(route(1000, &chosen, nullptr), HQ_E_RUX_SESSION_UNAVAILABLE);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(process->pendingClients, 0);
  contexts.bindStatus = HQ_OK;
}

TEST_F(RouteTest, RequestsTheClusterCannotTakeAreRefusedAtOnce) {
  LbConnInst* one = instance(u"S1", LB_ENDPOINT_BRIDGE);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Status expected;
  };
  // Each case breaks one condition of an otherwise good request, so the expected status can come
  // only from that condition.
  const Case cases[] = {
      {"unusable", [&] { logical->usable = 0; }, LB_E_LAUNCH_811},
      {"stopped", [&] { setState(LB_STATE_STOPPED); }, lbProcessorStateStatus(LB_STATE_STOPPED)},
      {"stopping", [&] { setState(LB_STATE_STOPPING); }, lbProcessorStateStatus(LB_STATE_STOPPING)},
      {"every candidate failed", [&] { one->state = LB_INST_FAILED; }, LB_E_LAUNCH_FAILED},
      {"no chooser", [&] { cluster->algorithm = nullptr; }, LB_E_NO_CHOOSER},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Starts as a real instance, so the null checked below proves that a refusal clears the output
    // and does not merely leave it alone.
    LbConnInst* chosen = one;
    EXPECT_EQ(route(1000, &chosen), c.expected) << c.what;
    EXPECT_EQ(chosen, nullptr) << c.what;
    EXPECT_EQ(one->pendingClients, 0) << c.what;
    // Undoes every arrangement, whichever case ran, so that the next case starts with only its own
    // fault.
    logical->usable = 1;
    setState(LB_STATE_RUNNING);
    one->state = LB_INST_IDLE;
    cluster->algorithm = &chooser;
  }
  LbConnInst* chosen = nullptr;
  // Calls the function directly, since route() would replace a null list with the cluster's
  // instances.
  LbListNode* none = nullptr;
  EXPECT_EQ(lbClusterChooseOrLaunch(&processor, &sink, 1000, lbNowMs(), none, nullptr, nullptr, &chosen),
            LB_E_LAUNCH_FAILED);
}

TEST_F(RouteTest, AChoiceByRequestIsAskedWithTheRequest) {
  LbConnInst* one = instance(u"S1", LB_ENDPOINT_BRIDGE);
  chooser.flags = LBALG_CHOOSE_BY_REQUEST;
  LbRequestParams request{u"orders", 6};
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(1000, &chosen, nullptr, &request), HQ_OK);
  EXPECT_EQ(chosen, one);
  EXPECT_EQ(chooser.requests, Ids{u"orders"});
}

// The chooser refuses, the 20 ms run out and one last choice follows, hence two offers. The client
// then gets LB_E_SERVER_UNAVAILABLE instead of the chooser's own status, and is counted once as
// timed out.
TEST_F(RouteTest, ATimedOutWaitGivesExactlyOneMoreChoice) {
  instance(u"S1", LB_ENDPOINT_BRIDGE);
  chooser.script = [](LbListNode*, LbConnInst**) { return LB_E_NO_HOST_FOR_REQUEST; };
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(route(20, &chosen), LB_E_SERVER_UNAVAILABLE);
  EXPECT_EQ(chooser.offered.size(), 2u);
  EXPECT_EQ(cluster->timedOutClients.get(), 1);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LAUNCH_C10).size(), 1u);
  EXPECT_EQ(messages(runtimeLogger, LB_E_SERVER_UNAVAILABLE).size(), 1u);
}

TEST_F(RouteTest, ABlockedLaunchWaitsAndThenGivesUp) {
  instance(u"S1", LB_ENDPOINT_BRIDGE);
  // The idle S1 would otherwise be chosen at once. With this flag both the first choice and the
  // final one end in the "no more servers" message, so it is logged twice.
  chooser.flags = LBALG_LAUNCH_BLOCKED;
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(route(5, &chosen), LB_E_SERVER_UNAVAILABLE);
  EXPECT_EQ(chooser.offered.size(), 2u);
  EXPECT_EQ(logged(u"A new server is needed to be launched, but no more servers can be launched currently."), 2u);
}

TEST_F(RouteTest, ThePostedCodeDecidesWhatAWaitLeadsTo) {
  LbConnInst* one = instance(u"S1", LB_ENDPOINT_BRIDGE);
  struct Case {
    Status posted;
    Status expected;
    size_t choices;
  };
  // HQ_OK sends the client back for a second choice; the other two codes end the request with the
  // posted status and without another choice.
  const Case cases[] = {
      {HQ_OK, HQ_OK, 2},
      {LB_E_STATE_STOPPING, LB_E_STATE_STOPPING, 1},
      {LB_E_NO_HOST_FOR_REQUEST, LB_E_NO_HOST_FOR_REQUEST, 1},
  };
  for (const Case& c : cases) {
    chooser.offered.clear();
    chooser.script = [&](LbListNode*, LbConnInst** out) {
      // The chooser records the offer before it runs the script, so a size of 1 means the first
      // choice. Refusing it drives the request into the wait.
      if (chooser.offered.size() == 1) return LB_E_NO_HOST_FOR_REQUEST;
      *out = one;
      return HQ_OK;
    };
    // Posted before the request starts: the event stays set, so the wait ends at once and no
    // second thread is needed.
    cluster->connAvailable->hqEventPost(c.posted);
    LbConnInst* chosen = nullptr;
    EXPECT_EQ(route(10000, &chosen), c.expected) << std::hex << c.posted;
    EXPECT_EQ(chooser.offered.size(), c.choices) << std::hex << c.posted;
    // The wake must consume the post; otherwise the next client would wake on a code that was not
    // meant for it.
    EXPECT_FALSE(cluster->connAvailable->isPosted()) << std::hex << c.posted;
  }
  EXPECT_EQ(cluster->timedOutClients.get(), 0);
}

// Begin-stop posts before it changes the state; a post that an earlier wake's reset swallowed
// still leaves the state to end the wait.
TEST_F(RouteTest, AStopWhosePostWasLostStillEndsTheRequest) {
  instance(u"S1", LB_ENDPOINT_BRIDGE);
  chooser.script = [&](LbListNode*, LbConnInst**) {
    // The state changes during the first choice and nothing is posted. A route that relied on the
    // event alone would wait out the whole 60 seconds.
    setState(LB_STATE_STOPPING);
    return LB_E_NO_HOST_FOR_REQUEST;
  };
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(route(60000, &chosen), LB_E_STATE_STOPPING);
  EXPECT_EQ(chooser.offered.size(), 1u);
  EXPECT_TRUE(messages(runtimeLogger, LB_MSG_LAUNCH_C10).empty());
}

// Posts come from other threads while the client waits inside the cluster lock, which the test
// holds as a placement does: a post that needed the lock would be seen only after the wait.
TEST_F(RouteTest, PostsFromOtherThreadsReachTheClientWaitingInsideTheClusterLock) {
  LbConnInst* blue = instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_IDLE, u"blue");
  LbConnInst* green = instance(u"S2", LB_ENDPOINT_BRIDGE, LB_INST_IDLE, u"green");
  instance(u"S3", LB_ENDPOINT_BRIDGE);
  LbListNode* candidates = nullptr;
  ASSERT_EQ(lbalgListAppend(&processor, blue, &candidates), HQ_OK);
  ASSERT_EQ(lbalgListAppend(&processor, green, &candidates), HQ_OK);
  struct Case {
    const char* what;
    std::function<void()> post;
    Status expected;
    Ids secondChoice;  // what the choice after the wake is offered
  };
  // A flush drops the caller's list: blue and green share no svid, so the next choice is offered
  // S3, the instance without one. A plain HQ_OK keeps the caller's two candidates, and a stop
  // allows no second choice.
  const Case cases[] = {
      {"flush", [&] { cluster->lbClusterPostAvailableEvent(nullptr); }, HQ_OK, Ids{u"S3EP_!HT1_@h1"}},
      {"free", [&] { cluster->connAvailable->hqEventPost(HQ_OK); }, HQ_OK, Ids{u"S1EP_!HT1_@h1", u"S2EP_!HT1_@h1"}},
      {"stop", [&] { cluster->connAvailable->hqEventPost(LB_E_STATE_STOPPING); }, LB_E_STATE_STOPPING, Ids{}},
  };
  for (const Case& c : cases) {
    std::atomic<bool> chose{false};
    chooser.offered.clear();
    chooser.script = [&](LbListNode* offered, LbConnInst** out) {
      // The first call finds false, refuses and sets the flag, which also releases the poster;
      // later calls take the first candidate offered.
      if (!chose.exchange(true)) return LB_E_NO_HOST_FOR_REQUEST;
      *out = static_cast<LbConnInst*>(offered->value);
      return HQ_OK;
    };
    ASSERT_EQ(cluster->lock->hqLockAcquire(1, 1), HQ_OK);
    // The poster waits for the first choice, so its post cannot be mistaken for one made before
    // the request began. The thread is joined before the lock is released.
    std::thread poster([&] {
      while (!chose.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      c.post();
    });
    LbConnInst* chosen = nullptr;
    const Status status = route(60000, &chosen, candidates);
    poster.join();
    cluster->lock->hqLockRelease();
    EXPECT_EQ(status, c.expected) << c.what;
    ASSERT_EQ(chooser.offered.size(), c.secondChoice.empty() ? 1u : 2u) << c.what;
    if (!c.secondChoice.empty()) {
      EXPECT_EQ(chooser.offered[1], c.secondChoice) << c.what;
    }
  }
  lbalgListFree(&processor, candidates);
}

TEST_F(RouteTest, AFlushKeepsTheSvidEveryCandidateShares) {
  LbConnInst* first = instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_IDLE, u"blue");
  instance(u"S2", LB_ENDPOINT_BRIDGE, LB_INST_IDLE, u"BLUE");
  instance(u"S3", LB_ENDPOINT_BRIDGE);
  LbListNode* candidates = nullptr;
  // Only S1 is passed in, so S2 in the second offer must come from the cluster's own instances.
  // "BLUE" matches "blue", as svids compare without regard to case, and S3 without an svid stays
  // out.
  ASSERT_EQ(lbalgListAppend(&processor, first, &candidates), HQ_OK);
  chooser.script = [&](LbListNode* offered, LbConnInst** out) {
    if (chooser.offered.size() == 1) return LB_E_NO_HOST_FOR_REQUEST;
    *out = static_cast<LbConnInst*>(offered->value);
    return HQ_OK;
  };
  cluster->connAvailable->hqEventPost(LB_E_WAIT_ENDED);
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(route(10000, &chosen, candidates), HQ_OK);
  ASSERT_EQ(chooser.offered.size(), 2u);
  EXPECT_EQ(chooser.offered[1], (Ids{u"S1EP_!HT1_@h1", u"S2EP_!HT1_@h1"}));
  lbalgListFree(&processor, candidates);
}

// Adds three idle MultiBridge instances, each on its own server, and a second endpoint on the
// first server. Choosing an idle one leads to a launch, on the grid unless a test clears
// gridLaunch.
class LaunchRouteTest : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    logical->gridLaunch = 1;
    for (const char16_t* id : {u"S1", u"S2", u"S3"}) idle.push_back(instance(id, LB_ENDPOINT_MULTIBRIDGE));
    sibling = model().instance(model().endpoint(idle[0]->endpoint->server, u"S1MB2", LB_ENDPOINT_MULTIBRIDGE, 9500), peer);
  }
  std::vector<LbConnInst*> idle;
  LbConnInst* sibling = nullptr;  // another instance of the first server
};

// On the grid, and through the launch of a local instance.
TEST_F(LaunchRouteTest, TheFailureLimitEndsTheRequestAtItsLastFailure) {
  struct Case {
    const char* limit;
    size_t launches;
    uint8_t grid;
  };
  // The sibling is still idle after three failures, so it is the limit that ends the request and
  // not a lack of candidates. With the limit 2, idle[0] and idle[1] fail and idle[2] is never
  // tried.
  for (const Case& c : {Case{"3", 3, 1}, Case{"1", 1, 1}, Case{"2", 2, 1}, Case{"3", 3, 0}, Case{"1", 1, 0}}) {
    logical->gridLaunch = c.grid;
    setenv("RUXLB_MBRIDGE_FAILMIN", c.limit, 1);
    launches.ports.clear();
    // Three timeouts cover the highest limit. A fourth launch would find the queue empty and
    // succeed, so a route that ignored the limit would show up as HQ_OK.
    launches.answers.assign(3, HQ_E_TIMEOUT);
    cluster->timedOutClients.value.store(0);
    for (LbConnInst* instance : idle) instance->state = LB_INST_IDLE;
    sibling->state = LB_INST_IDLE;
    LbConnInst* chosen = nullptr;
    EXPECT_EQ(route(10000, &chosen), LB_E_SERVER_UNAVAILABLE) << c.limit << " grid " << int(c.grid);
    EXPECT_EQ(launches.ports.size(), c.launches) << c.limit << " grid " << int(c.grid);
    EXPECT_EQ(cluster->timedOutClients.get(), 1) << c.limit << " grid " << int(c.grid);
    for (size_t i = 0; i < c.launches; ++i) EXPECT_EQ(idle[i]->state, LB_INST_FAILED) << i;
  }
}

TEST_F(LaunchRouteTest, AFailedLaunchIsRetriedAMinuteLaterWhileAnotherInstanceTakesTheClient) {
  launches.answers = {LB_E_SERVER_UNAVAILABLE};
  // Cleared first, so that finding it posted later proves the failure woke the timer for the
  // retry.
  processor.timerWakeEvent->hqEventReset();
  const uint64_t before = lbNowMs();
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(10000, &chosen), HQ_OK);
  const uint64_t after = lbNowMs();
  EXPECT_EQ(chosen, idle[1]);
  EXPECT_EQ(idle[0]->state, LB_INST_FAILED);
  // The failure happened between the two clock readings, so its retry time must lie within the
  // same span moved by 60000 ms.
  EXPECT_GE(idle[0]->retryAt, before + 60000);
  EXPECT_LE(idle[0]->retryAt, after + 60000);
  EXPECT_TRUE(processor.timerWakeEvent->isPosted());
  EXPECT_EQ(idle[1]->state, LB_INST_RUNNING);
  EXPECT_EQ(idle[1]->gridStarted, 1);
  EXPECT_EQ(idle[1]->pendingClients, 1);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_EQ(cluster->runningServersLocal.get(), 1);
  EXPECT_EQ(chooser.notified, (std::vector<uint32_t>{LB_OP_STATUS, LB_OP_STARTED}));
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LAUNCH_905).size(), 1u);
  EXPECT_EQ(launches.waits, (std::vector<int32_t>{5000, 5000}));
  // The failed launch's UUID left the map; the running one's stays.
  EXPECT_EQ(processor.connUuidMap->count(), 1u);
}

// The process launched for a request of a resource works on it: its algorithm is told so, about
// the instance launched; a request without a resource tells nothing.
TEST_F(LaunchRouteTest, ALaunchForAResourceTellsTheAlgorithmTheLaunchedProcessUsesIt) {
  logical->gridLaunch = 0;
  chooser.flags = LBALG_CHOOSE_BY_REQUEST | LBALG_SERVER_DATA;
  LbRequestParams request{u"Sales", 5};
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(10000, &chosen, nullptr, &request), HQ_OK);
  EXPECT_EQ(chosen, idle[0]);
  EXPECT_EQ(idle[0]->state, LB_INST_RUNNING);
  // The resource element made by formatServerData arrives wrapped in a Data element.
  EXPECT_EQ(chooser.told, (std::vector<TestChooser::Told>{{idle[0], u"<Data><Resource>Sales</Resource></Data>"}}));

  chooser.told.clear();
  // idle[0] already runs, so it takes this client without a launch. The script then names idle[1],
  // which is launched without a resource; that makes two launches in all and nothing told.
  ASSERT_EQ(route(10000, &chosen, nullptr, nullptr), HQ_OK);
  EXPECT_EQ(chosen, idle[0]);
  chooser.script = [&](LbListNode*, LbConnInst** out) {
    *out = idle[1];
    return HQ_OK;
  };
  ASSERT_EQ(route(10000, &chosen, nullptr, nullptr), HQ_OK);
  EXPECT_EQ(chosen, idle[1]);
  EXPECT_EQ(idle[1]->state, LB_INST_RUNNING);
  EXPECT_TRUE(chooser.told.empty());
  EXPECT_EQ(launches.ports.size(), 2u);
}

TEST_F(LaunchRouteTest, TheCoresLaunchAnswerBecomesTheLaunchsStatus) {
  struct Case {
    Status answer;
    Status expected;
    uint32_t siblingState;
  };
  // A server that ended fails its other instance too, while the remaining answers fail only the
  // one launched. idle[1] belongs to another server and stays idle in every case.
  const Case cases[] = {
      {HQ_E_TIMEOUT, LB_E_NO_INSTANCE, LB_INST_IDLE},
      {LB_E_SERVER_ENDED, LB_E_SERVER_ENDED, LB_INST_FAILED},
      {LB_E_RETRY_LAUNCH, LB_E_LAUNCH_FAILED, LB_INST_IDLE},
      {HQ_E_NOMEM, LB_E_LAUNCH_FAILED, LB_INST_IDLE},
  };
  for (const Case& c : cases) {
    for (LbConnInst* instance : {idle[0], idle[1], sibling}) instance->state = LB_INST_IDLE;
    launches.answers = {c.answer};
    EXPECT_EQ(lbConnInstGridLaunch(&processor, idle[0]), c.expected) << std::hex << c.answer;
    EXPECT_EQ(idle[0]->state, LB_INST_FAILED);
    EXPECT_EQ(sibling->state, c.siblingState) << std::hex << c.answer;
    EXPECT_EQ(idle[1]->state, LB_INST_IDLE) << std::hex << c.answer;
  }
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LAUNCH_FAILED).size(), 1u);
  EXPECT_EQ(processor.connUuidMap->count(), 0u);
}

TEST_F(LaunchRouteTest, AnInstanceThatRunsOrCannotStartIsNotLaunched) {
  // A recognisable UUID: a launch that assigned a new one before checking the state would
  // overwrite it.
  const uint8_t kept[16] = {7, 7, 7};
  struct Case {
    uint32_t state;
    Status expected;
  };
  for (const Case& c : {Case{LB_INST_RUNNING, HQ_OK}, Case{LB_INST_STARTING, HQ_OK}, Case{LB_INST_FAILED, LB_E_LAUNCH_FAILED},
                        Case{LB_INST_STOPPING, LB_E_LAUNCH_FAILED}, Case{LB_INST_REMOTE, LB_E_LAUNCH_FAILED}}) {
    idle[0]->state = c.state;
    std::memcpy(idle[0]->uuid, kept, sizeof kept);
    EXPECT_EQ(lbConnInstGridLaunch(&processor, idle[0]), c.expected) << c.state;
    EXPECT_EQ(idle[0]->state, c.state);
    EXPECT_EQ(std::memcmp(idle[0]->uuid, kept, sizeof kept), 0) << c.state;
  }
  EXPECT_TRUE(launches.ports.empty());
}

TEST_F(RouteTest, AnIdlePooledProcessTakesTheClientWithItsPort) {
  logical->pooled = 1;
  chooser.flags = LBALG_PRESTART;
  LbConnInst* parent = instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_RUNNING);
  // Each of the first four processes is ruled out by one thing: a stop request, abandonment, a
  // current client, or its stopping state. Only the fifth may be asked for its port.
  LbConnInst* stopping = process(parent, u"00000000-0000-4000-8000-000000000001");
  LbConnInst* abandoned = process(parent, u"00000000-0000-4000-8000-000000000002");
  LbConnInst* busy = process(parent, u"00000000-0000-4000-8000-000000000003");
  LbConnInst* ended = process(parent, u"00000000-0000-4000-8000-000000000004", LB_INST_STOPPING);
  LbConnInst* idleOne = process(parent, u"00000000-0000-4000-8000-000000000005");
  stopping->stopRequested = 1;
  abandoned->abandoned.value.store(1);
  busy->currentClients = 1;
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(1000, &chosen), HQ_OK);
  EXPECT_EQ(chosen, idleOne);
  EXPECT_EQ(hatcher.asked, Ids{textOf(idleOne->id)});
  EXPECT_EQ(idleOne->listenPort, 7001u);
  EXPECT_EQ(idleOne->pendingClients, 1);
  EXPECT_EQ(parent->pendingClients, 1);
  EXPECT_EQ(machine->pendingClients, 1);
  EXPECT_EQ(cluster->pendingClients.get(), 1);
  (void)ended;
}

TEST_F(RouteTest, APooledInstanceWithoutAnIdleProcessTakesTheClientItself) {
  logical->pooled = 1;
  chooser.flags = LBALG_PRESTART;
  LbConnInst* parent = instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_RUNNING);
  LbConnInst* busy = process(parent, u"00000000-0000-4000-8000-000000000001");
  // A client that is still on its way makes a process busy just as a connected one does.
  busy->pendingClients = 1;
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(1000, &chosen), HQ_OK);
  EXPECT_EQ(chosen, parent);
  EXPECT_TRUE(hatcher.asked.empty());
  EXPECT_EQ(parent->pendingClients, 1);
}

// A hatcher that keeps failing a process's port is not asked again by the same request: the
// idle processes are each asked once, then the instance takes the client (a new server).
TEST_F(RouteTest, APooledProcessWhosePortFailsIsAskedOnceAndTheInstanceTakesTheClient) {
  logical->pooled = 1;
  chooser.flags = LBALG_PRESTART;
  LbConnInst* parent = instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_RUNNING);
  LbConnInst* one = process(parent, u"00000000-0000-4000-8000-000000000001");
  LbConnInst* two = process(parent, u"00000000-0000-4000-8000-000000000002");
  for (Status answer : {HQ_E_LB_SERVER_IN_USE, HQ_E_LAUNCHED_SERVER_ERROR, LB_E_RETRY_LAUNCH}) {
    hatcher.asked.clear();
    // Far more answers than needed: an empty queue would answer HQ_OK and hide a repeated request
    // behind a success.
    hatcher.answers.assign(1000, answer);
    // The previous round left its client on the parent, so the count starts again from zero.
    parent->pendingClients = 0;
    LbConnInst* chosen = nullptr;
    ASSERT_EQ(route(2000, &chosen), HQ_OK) << std::hex << answer;
    EXPECT_EQ(chosen, parent) << std::hex << answer;
    EXPECT_EQ(hatcher.asked, (Ids{textOf(one->id), textOf(two->id)})) << std::hex << answer;
    EXPECT_EQ(parent->pendingClients, 1) << std::hex << answer;
    EXPECT_EQ(one->pendingClients + two->pendingClients, 0) << std::hex << answer;
  }
}

// The algorithm that names the same process again after its port failed leaves the request
// waiting, then refused at its time; the port is not asked again meanwhile.
TEST_F(RouteTest, AChosenProcessWhosePortFailedIsNotAskedAgainByTheRequest) {
  LbConnInst* one = alwaysChosenProcess();
  for (Status answer : {HQ_E_LB_SERVER_IN_USE, HQ_E_LB_NO_RECONNECT_PORTS, HQ_E_NOT_SUPPORTED}) {
    hatcher.asked.clear();
    hatcher.answers.assign(1000, answer);
    chooser.offered.clear();
    LbConnInst* chosen = nullptr;
    // The first choice names the process and its port fails. The second names it again, it is not
    // asked and the client waits; after 50 ms the final choice ends the same way.
    EXPECT_EQ(route(50, &chosen), LB_E_SERVER_UNAVAILABLE) << std::hex << answer;
    EXPECT_EQ(hatcher.asked.size(), 1u) << std::hex << answer;
    EXPECT_EQ(chooser.offered.size(), 3u) << std::hex << answer;  // first, again, the final one
    EXPECT_EQ(one->pendingClients, 0) << std::hex << answer;
  }
}

TEST_F(RouteTest, AChosenProcessTakesTheClientOnItsReconnectPort) {
  LbConnInst* one = alwaysChosenProcess();
  // This answer is worth another try: the same process is asked again, and the now empty queue
  // gives port 7001.
  hatcher.answers = {HQ_E_LOAD_BALANCE_ERROR};
  LbConnInst* chosen = nullptr;
  ASSERT_EQ(route(5000, &chosen), HQ_OK);
  EXPECT_EQ(chosen, one);
  EXPECT_EQ(hatcher.asked.size(), 2u);
  EXPECT_EQ(one->listenPort, 7001u);
  EXPECT_EQ(one->pendingClients, 1);
  EXPECT_EQ(one->parent->pendingClients, 1);
  EXPECT_EQ(cluster->pendingClients.get(), 1);
}

// A contact schedules the hatcher's next one.
TEST_F(RouteTest, APortRefusalContactsTheHatcherUnlessTheServerIsInUse) {
  chooser.flags = LBALG_PROCESS_CHOICE;
  LbConnInst* parent = instance(u"S1", LB_ENDPOINT_BRIDGE, LB_INST_RUNNING);
  LbConnInst* one = process(parent, u"00000000-0000-4000-8000-000000000001");
  struct Case {
    Status answer;
    bool contacted;
  };
  for (const Case& c : {Case{HQ_E_LB_SERVER_IN_USE, false}, Case{HQ_E_LB_NO_RECONNECT_PORTS, false},
                        Case{HQ_E_NOT_SUPPORTED, true}}) {
    chooser.offered.clear();
    chooser.script = [&](LbListNode*, LbConnInst** out) {
      // Only the first choice names the process, so each case makes a single port request and then
      // waits out its 5 ms.
      if (chooser.offered.size() > 1) return LB_E_NO_HOST_FOR_REQUEST;
      *out = one;
      return HQ_OK;
    };
    // Zeroed before each case, so a value other than zero afterwards shows that the hatcher was
    // contacted.
    peer->nextAttemptMs = 0;
    hatcher.answers = {c.answer};
    LbConnInst* chosen = nullptr;
    EXPECT_EQ(route(5, &chosen), LB_E_SERVER_UNAVAILABLE) << std::hex << c.answer;
    EXPECT_EQ(peer->nextAttemptMs != 0, c.contacted) << std::hex << c.answer;
    EXPECT_EQ(one->pendingClients, 0);
  }
}

TEST_F(RouteTest, APortTheHatcherCannotGiveIsAskedForOnlyWhileTheClientHasTime) {
  LbConnInst* one = alwaysChosenProcess();
  hatcher.answers.assign(1000, HQ_E_LOAD_BALANCE_ERROR);
  LbConnInst* chosen = nullptr;
  EXPECT_EQ(route(30, &chosen), LB_E_SERVER_UNAVAILABLE);
  // With 1000 refusals queued, only the client's 30 ms can end the retries. At most six requests
  // in that time means they are spaced out and not made in a tight loop.
  EXPECT_LE(hatcher.asked.size(), 6u);
  EXPECT_EQ(one->pendingClients, 0);
}

}  // namespace
}  // namespace hq::testing
