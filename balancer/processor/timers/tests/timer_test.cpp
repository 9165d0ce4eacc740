// The timer thread's work on the test clock: the instance rules (idle stop, pending expiry, retry,
// clear), one walk's next wait, and the parent-reset self test's setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/timers/lb_timers.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_map.h"

namespace hq::testing {
namespace {

// Checks the instance timer rules and the timer thread's walk against a small model: one cluster
// with a local peer, a Bridge instance and a MultiBridge instance. The first fixture calls the
// rules for one instance directly and looks at the wait, the state and the counts they leave. The
// second sets the processor running and drives whole walks, which add peer contacts and the parent
// reset self test. Calls to the core's server-gone callback are collected in the vector below,
// which each set-up empties. Deadlines are set relative to the clock, and tests that need time to
// pass advance the kernel's clock instead of sleeping.
std::vector<uint64_t> goneReasons;

class TimerTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, &algorithm);
    machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    server = model().server(cluster, u"S1", host);
    server->idleTimeoutMs = 60000;
    peer = model().peer(cluster, machine, host, true);
    // A walk applies timers only to instances of a local or grid peer, or to ones started by a
    // grid. The walk tests reach both instances through this flag.
    peer->isLocal = 1;
    bridge = model().instance(model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591), peer, LB_INST_RUNNING);
    multi = model().instance(model().endpoint(server, u"EP2", LB_ENDPOINT_MULTIBRIDGE, 8592), peer,
                             LB_INST_RUNNING);
    // The callback captures nothing, so it records into the namespace-scope vector and not into a
    // fixture member. That vector outlives a test, hence the clear at the end of this set-up.
    callbacks.serverGone = [](HatcherCallbacks*, StatusSink*, const uint8_t*, uint32_t reason) -> Status {
      goneReasons.push_back(reason);
      return HQ_OK;
    };
    processor.hatcherCallbacks = &callbacks;
    goneReasons.clear();
  }
  void TearDown() override {
    // The callback table is a member of this fixture, so the processor lets go of it before the
    // base fixture takes the model down.
    processor.hatcherCallbacks = nullptr;
    LbModelTest::TearDown();
  }
  // The wait a rule leaves, from none.
  uint64_t apply(LbConnInst* instance, bool* stop = nullptr) {
    // The rules only lower the wait. Starting from the largest value means that whatever comes
    // back was armed by this one call, and an unchanged value means no timer was armed.
    uint64_t waitMs = LB_WAIT_NONE;
    bool stopped = lbConnInstApplyTimers(&processor, cluster, instance, &waitMs);
    if (stop) *stop = stopped;
    return waitMs;
  }
  void stamps(LbConnInst* instance, std::vector<uint64_t> deadlines) {
    // The array comes from the pool, as freeStamps gives it back there. The old pointer is
    // overwritten without being freed, so a test that sets stamps twice calls freeStamps in
    // between.
    instance->pendingStamps = static_cast<uint64_t*>(pool.hqPoolAlloc(sizeof(uint64_t) * deadlines.size(), 0));
    std::copy(deadlines.begin(), deadlines.end(), instance->pendingStamps);
    instance->pendingStampCount = uint32_t(deadlines.size());
  }
  void freeStamps(LbConnInst* instance) {
    if (instance->pendingStamps) pool.hqPoolFree(instance->pendingStamps);
    // Pointer and count are reset together: a count left above zero would send the next rule into
    // an array that is gone.
    instance->pendingStamps = nullptr;
    instance->pendingStampCount = 0;
  }
  bool logged(const std::u16string& text) const {
    // The whole text has to match, and records of earlier steps count too. A test that expects a
    // message to be absent must run before the message is first logged, or clear the records.
    for (const LogRecord& record : runtimeLogger.records)
      if (record.text == text) return true;
    return false;
  }

  LbRecordingAlgorithm algorithm{&processor};
  HatcherCallbacks callbacks{};
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbMachine* machine = nullptr;
  LbServer* server = nullptr;
  LbPeer* peer = nullptr;
  LbConnInst* bridge = nullptr;
  LbConnInst* multi = nullptr;
};

// A wait computed at one reading of the clock and checked at a later one.
void expectWait(uint64_t waitMs, uint64_t armedMs) {
  EXPECT_LE(waitMs, armedMs);
  // The clock can only have moved on between the two readings, so the wait may be shorter than
  // armed but not longer. For 20000 ms, 19001 to 20000 pass. The subtraction is unsigned, so
  // armedMs must be at least 1000.
  EXPECT_GT(waitMs, armedMs - 1000);
}

TEST_F(TimerTest, ARunningInstanceStopsWhenAskedOrWhenIdlePastItsLimit) {
  // These are markers for the table, not all of them distances: none becomes a deadline of 0, past
  // becomes one millisecond ago, and only the last is added to the current time.
  constexpr int64_t kNone = 0;
  constexpr int64_t kPast = -1;
  constexpr int64_t kAhead = 5000;
  // The rows pin down two separate rules. A requested stop goes through once no deadline lies
  // ahead, even with clients on the instance. An idle stop needs a passed deadline, no current or
  // pending client, and a limit other than 0xFFFFFFFF.
  struct Row {
    const char* what;
    uint8_t stopRequested;
    int64_t deadline;
    int32_t current, pending;
    uint32_t idleLimit;
    bool stops;
    uint64_t wait;  // LB_WAIT_NONE, or the deadline's distance
  } rows[] = {
      {"asked, past, with clients", 1, kPast, 2, 1, 60000, true, LB_WAIT_NONE},
      {"asked, no deadline", 1, kNone, 0, 0, 60000, true, LB_WAIT_NONE},
      {"asked, ahead", 1, kAhead, 0, 0, 60000, false, kAhead},
      {"idle past its limit", 0, kPast, 0, 0, 60000, true, LB_WAIT_NONE},
      {"idle, limit ahead", 0, kAhead, 0, 0, 60000, false, kAhead},
      {"past, a current client", 0, kPast, 1, 0, 60000, false, LB_WAIT_NONE},
      {"past, a pending client", 0, kPast, 0, 1, 60000, false, LB_WAIT_NONE},
      {"past, no idle limit", 0, kPast, 0, 0, 0xFFFFFFFFu, false, LB_WAIT_NONE},
      {"no deadline", 0, kNone, 0, 0, 60000, false, LB_WAIT_NONE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    uint64_t now = lbNowMs();
    // A row that stops leaves the instance in state stopping, so every row sets the state again
    // along with the other fields it varies.
    bridge->state = LB_INST_RUNNING;
    bridge->stopRequested = row.stopRequested;
    bridge->idleDeadline = row.deadline == kNone ? 0 : row.deadline == kPast ? now - 1 : now + row.deadline;
    bridge->currentClients = row.current;
    bridge->pendingClients = row.pending;
    server->idleTimeoutMs = row.idleLimit;
    bool stops = false;
    uint64_t waitMs = apply(bridge, &stops);
    EXPECT_EQ(stops, row.stops);
    // The rule itself moves the state to stopping. The shutdown is left to the caller once the
    // instance is unlocked, and as this test never makes that call, the state can be read here.
    EXPECT_EQ(bridge->state, uint32_t(row.stops ? LB_INST_STOPPING : LB_INST_RUNNING));
    if (row.wait == LB_WAIT_NONE)
      EXPECT_EQ(waitMs, LB_WAIT_NONE);
    else
      expectWait(waitMs, row.wait);
  }
  bridge->currentClients = bridge->pendingClients = 0;
}

TEST_F(TimerTest, APoolAtItsMinimumSizeKeepsItsIdleProcesses) {
  server->minServers = 2;
  LbEndpoint* endpoint = server->endpoints[0];
  // The size of two goes first on purpose: the message about a stop must not be there yet, and a
  // record left by the size of three would still be found.
  for (int live : {2, 3}) {
    SCOPED_TRACE(live);
    multi->processCount.init(live);
    multi->stoppingProcesses.init(0);
    std::vector<LbConnInst*> processes;
    for (int i = 0; i < 2; ++i) {
      LbConnInst* process = model().instance(endpoint, peer, LB_INST_RUNNING);
      // The parent link ties the process to the pool whose minimum is checked. The message below
      // therefore names EP2, the endpoint of the parent, although the process was made on another
      // entry of the server's list.
      process->parent = multi;
      process->idleDeadline = lbNowMs() - 1;
      processes.push_back(process);
    }
    bool first = false, second = false;
    apply(processes[0], &first);
    apply(processes[1], &second);
    EXPECT_EQ(first, live == 3);
    EXPECT_FALSE(second);  // the first one's stop brought the pool to its minimum
    // The stop is counted on the parent at once, before any shutdown. With three live processes
    // and one stopping, two remain, which equals the minimum, so the second process is kept
    // although it is just as idle.
    EXPECT_EQ(multi->stoppingProcesses.get(), live == 3 ? 1 : 0);
    EXPECT_EQ(logged(u"Instance EP2_!HT1_@h1 has a minsize of 2.  Current size is 3.  A process will be "
                     u"stopped due to timeout."),
              live == 3);
  }
}

TEST_F(TimerTest, PassedPendingDeadlinesExpireInOneCallAndTheLaterOneStays) {
  uint64_t now = lbNowMs();
  stamps(multi, {now - 2000, now - 1, now + 20000});
  // Expiry takes a client off the instance, the machine and the cluster alike, so all three start
  // at 3. Two of the three deadlines have passed, which leaves 1 in each.
  multi->pendingClients = 3;
  machine->pendingClients = 3;
  cluster->pendingClients.init(3);
  uint64_t waitMs = apply(multi);
  ASSERT_EQ(multi->pendingStampCount, 1u);
  // The remaining deadline moves to the front of the array, and it alone decides the wait.
  EXPECT_EQ(multi->pendingStamps[0], now + 20000);
  EXPECT_EQ(multi->pendingClients, 1);
  EXPECT_EQ(machine->pendingClients, 1);
  EXPECT_EQ(cluster->pendingClients.get(), 1);
  expectWait(waitMs, 20000);
  freeStamps(multi);
}

// A client that never arrives gives its place back, on every kind of instance.
TEST_F(TimerTest, PendingClientsExpireOnEveryKindOfInstance) {
  struct Row {
    const char* what;
    bool multiBridge, pooled, gridLaunched;
  } rows[] = {
      {"MultiBridge", true, false, false},
      {"pooled Bridge", false, true, false},
      {"Bridge", false, false, false},
      {"grid-launched MultiBridge", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LbConnInst* instance = row.multiBridge ? multi : bridge;
    // Both flags sit on the definition that the two instances share, so each row sets both, and
    // they are cleared after the loop.
    definition->pooled = row.pooled;
    definition->gridLaunch = row.gridLaunched;
    stamps(instance, {lbNowMs() - 1});
    instance->pendingClients = 1;
    apply(instance);
    EXPECT_EQ(instance->pendingStampCount, 0u);
    EXPECT_EQ(instance->pendingClients, 0);
    freeStamps(instance);
    instance->pendingClients = 0;
  }
  definition->pooled = definition->gridLaunch = 0;
}

TEST_F(TimerTest, AFailedInstanceReturnsToServiceOnceItsRetryTimeHasPassed) {
  bridge->state = LB_INST_FAILED;
  bridge->retryAt = lbNowMs() + 60000;
  expectWait(apply(bridge), 60000);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_FAILED));
  // One millisecond past the retry time of 60000, so the next call finds it passed.
  kernel.advanceClock(60001);
  EXPECT_EQ(apply(bridge), LB_WAIT_NONE);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_IDLE));
  EXPECT_EQ(bridge->retryAt, 0u);
  // Without a retry time a failed instance stays failed.
  bridge->state = LB_INST_FAILED;
  // The return to service above set the retry time to 0, which stands for none. The instance
  // therefore arms no timer and keeps its state.
  EXPECT_EQ(apply(bridge), LB_WAIT_NONE);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_FAILED));
}

TEST_F(TimerTest, AnInstanceToBeClearedTellsTheCoreItsServerIsGone) {
  struct Row {
    const char* what;
    bool pooled;
    uint32_t state;
    bool algorithmTold;
  } rows[] = {
      {"pooled Bridge", true, LB_INST_RUNNING, false},
      {"Bridge", false, LB_INST_IDLE, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The records are emptied for each row, so the comparison below proves exactly one call with
    // reason 1 per clear.
    goneReasons.clear();
    algorithm.told.clear();
    definition->pooled = row.pooled;
    bridge->state = LB_INST_TO_CLEAR;
    bridge->currentClients = 1;
    EXPECT_EQ(apply(bridge), LB_WAIT_NONE);
    EXPECT_EQ(goneReasons, std::vector<uint64_t>{1});
    // A pooled Bridge goes straight back to running without the algorithm hearing of it, while a
    // plain one becomes idle and the algorithm is told once.
    EXPECT_EQ(bridge->state, row.state);
    EXPECT_EQ(algorithm.told.size(), row.algorithmTold ? 1u : 0u);
  }
  definition->pooled = 0;
  bridge->currentClients = 0;
}

// The process a cleared MultiBridge instance ran lives on as an abandoned process instance of the
// same UUID, with the instance's clients; the instance itself starts over.
TEST_F(TimerTest, AClearedMultiBridgeInstanceKeepsItsProcessAsAnAbandonedOne) {
  HostMap* processes = kernel.hqMapCreate(nullptr, &sink, "Process Instance List");
  processes->hqMapSetEntryDestroy(lbProcInstEntryFree, &processor);
  multi->processInstances = processes;
  MapAttrs attrs;
  attrs.a = attrs.c = 1;
  processor.connUuidMap = kernel.hqMapCreate(&attrs, &sink, "ConnUUIDMap");
  processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
  for (uint8_t i = 0; i < 16; ++i) multi->uuid[i] = uint8_t(0xA0 + i);
  // The UUID leads to the instance before the clear. The lookup at the end has to give the new
  // process for the same UUID, so the entry must exist beforehand.
  ASSERT_EQ(lbUuidMapInsert(&processor, multi), HQ_OK);
  multi->state = LB_INST_TO_CLEAR;
  multi->currentClients = 2;
  multi->abandoned.init(1);
  machine->currentClients = 2;
  EXPECT_EQ(apply(multi), LB_WAIT_NONE);
  EXPECT_EQ(goneReasons, std::vector<uint64_t>{1});
  EXPECT_EQ(multi->state, uint32_t(LB_INST_IDLE));
  // The two clients move with the process, so the instance and its machine drop to 0 while the
  // process shows 2. The abandoned count moves across in the same way.
  EXPECT_EQ(multi->currentClients, 0);
  EXPECT_EQ(multi->abandoned.get(), 0);
  EXPECT_EQ(machine->currentClients, 0);
  EXPECT_EQ(algorithm.told, (std::vector<LbRecordingAlgorithm::Told>{{multi, LB_OP_CLEAR}}));
  MapNode* node = processes->hqMapNext(HQ_MAP_HOLD, nullptr);
  ASSERT_NE(node, nullptr);
  auto* process = static_cast<LbConnInst*>(node->value);
  // The hold was needed only to step through the map. The process stays an entry of the map, so
  // the pointer can be used until the map is released below.
  processes->hqMapUnhold(node);
  EXPECT_EQ(process->parent, multi);
  EXPECT_EQ(process->state, uint32_t(LB_INST_RUNNING));
  EXPECT_EQ(process->currentClients, 2);
  EXPECT_EQ(process->abandoned.get(), 1);
  MapNode* entry = lbUuidMapFind(&processor, multi->uuid);
  EXPECT_EQ(lbUuidMapInstance(&processor, server, entry), process);
  lbUuidMapUnhold(&processor, entry);
  // Both maps are released only after the last look at the process, and the pointers are set to
  // null so that the base tear-down does not meet a released map.
  processor.connUuidMap->release();
  processor.connUuidMap = nullptr;
  processes->release();
  multi->processInstances = nullptr;
}

TEST_F(TimerTest, AProcessInstanceToBeClearedLivesOnAsItsAbandonedProcess) {
  LbConnInst* process = model().instance(server->endpoints[0], peer, LB_INST_TO_CLEAR);
  process->parent = multi;
  process->currentClients = 1;
  EXPECT_EQ(apply(process), LB_WAIT_NONE);
  EXPECT_EQ(goneReasons, std::vector<uint64_t>{1});
  EXPECT_EQ(process->state, uint32_t(LB_INST_RUNNING));
  EXPECT_EQ(process->abandoned.get(), 1);
  EXPECT_EQ(process->currentClients, 1);
  goneReasons.clear();
  // The first call left the state running, so a second one must not report the same server as gone
  // again.
  EXPECT_EQ(apply(process), LB_WAIT_NONE);
  EXPECT_TRUE(goneReasons.empty());
  process->currentClients = 0;
}

class TimerWalkTest : public TimerTest {
 protected:
  void SetUp() override {
    TimerTest::SetUp();
    // The walk checks for this state between its passes and ends early in any other, so without it
    // no instance rule would run.
    processor.state = LB_STATE_RUNNING;
  }
  // The next reset time is kept in the fixture from one walk to the next, since the walk both
  // reads and moves it. Without an argument the self test is off.
  uint64_t walk(const LbSelfTest& selfTest = {}) { return lbTimerWalk(&processor, selfTest, &nextReset); }
  uint64_t nextReset = 0;
};

TEST_F(TimerWalkTest, TheNextWaitIsTheNearestTimerOfTheWalk) {
  uint64_t now = lbNowMs();
  bridge->idleDeadline = now + 30000;
  LbMachine* remoteMachine = model().machine(u"h2");
  LbPeer* remote = model().peer(cluster, remoteMachine, model().host(u"HT2", u"Hatcher 2", remoteMachine));
  // A joined peer whose contact is due: it is asked (and looked at again a minute later), which
  // neither lengthens nor overrides a nearer timer.
  auto* joined = reinterpret_cast<RuxInterface*>(&algorithm);
  remote->remote = joined;
  remote->connState.init(LB_PEER_NOT_CONNECTED);
  remote->nextAttemptMs = now - 1;
  remote->unreachable.init(1);
  expectWait(walk(), 30000);
  EXPECT_GE(remote->nextAttemptMs, now + 60000);
  EXPECT_EQ(remote->unreachable.get(), 0);
  multi->state = LB_INST_FAILED;
  multi->retryAt = now + 5000;
  // The first walk put the contact a minute ahead, so it is made due again. Of 30000 for the idle
  // stop, 5000 for the retry and 60000 for the contact, the retry is nearest.
  remote->nextAttemptMs = now - 1;
  expectWait(walk(), 5000);
  bridge->idleDeadline = 0;
  multi->retryAt = 0;
  remote->nextAttemptMs = now - 1;
  expectWait(walk(), 60000);
  remote->remote = nullptr;
}

// A child looks at its parent once every health round less the look's own bound (at least every
// 5 s), so that a parent that hangs is lost within a round; other peers once a minute.
TEST_F(TimerWalkTest, AParentIsLookedAtSoonerThanOtherPeers) {
  LbMachine* remoteMachine = model().machine(u"h2");
  LbPeer* remote = model().peer(cluster, remoteMachine, model().host(u"HT2", u"Hatcher 2", remoteMachine));
  remote->remote = reinterpret_cast<RuxInterface*>(&algorithm);
  remote->connState.init(LB_PEER_NOT_CONNECTED);
  struct Case {
    bool parent;
    uint32_t repairSeconds;
    uint64_t periodMs;
  };
  // The repair time is in seconds and shortens the parent's period of 60000 ms: 20 gives 40000 and
  // 30 gives 30000. At 58 only 2000 would be left, so the floor of 5000 applies. A peer that is
  // not the parent keeps the full minute.
  for (const Case& c : {Case{false, 20, 60000}, Case{true, 20, 40000}, Case{true, 30, 30000},
                        Case{true, 58, 5000}}) {
    processor.repairTimeout = c.repairSeconds;
    cluster->parentPeer = c.parent ? remote : nullptr;
    // Answered a whole minute's period ago but for a second: due only when the period is shorter.
    const uint64_t now = lbNowMs();
    // The walk brings a parent's contact forward by 60000 less the period. With a period of 40000
    // this value is now + 21000, brought forward by 20000 to now + 1000, so it is not due. Without
    // the extra second it falls exactly on now and is due.
    const uint64_t notYet = now + 60000 - c.periodMs + 1000;
    remote->nextAttemptMs = notYet;
    walk();
    EXPECT_EQ(remote->nextAttemptMs, notYet) << c.parent << " " << c.repairSeconds;
    remote->nextAttemptMs = now + 60000 - c.periodMs;
    walk();
    // Contacted: a peer that has not joined is looked at again a minute later.
    EXPECT_GE(remote->nextAttemptMs, now + 60000) << c.parent << " " << c.repairSeconds;
  }
  cluster->parentPeer = nullptr;
  remote->remote = nullptr;
}

// The timer thread and a request thread change one instance, each under its lock.
TEST_F(TimerWalkTest, AWalkAndARequestThreadMeetUnderTheInstanceLock) {
  multi->stopRequested = 0;
  // With no idle limit the walks cannot stop the instance, so only the expiry of pending clients
  // works on it while the other thread adds them.
  server->idleTimeoutMs = 0xFFFFFFFFu;
  std::thread request([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(lbalgConnInstLock(multi, 1, 1, 1), HQ_OK);
      // Growing the array may move it, and a walk may be shortening it at the same moment.
      // Pointer, count and client number therefore change together under the instance lock.
      uint64_t* grown = static_cast<uint64_t*>(
          pool.hqPoolRealloc(multi->pendingStamps, sizeof(uint64_t) * (multi->pendingStampCount + 1), 0));
      // The deadline has already passed when it is added, so whichever walk gets the lock next can
      // expire it.
      grown[multi->pendingStampCount++] = lbNowMs() - 1;
      multi->pendingStamps = grown;
      ++multi->pendingClients;
      cluster->pendingClients.add(1);
      lbalgConnInstUnlock(multi, 1);
    }
  });
  for (int i = 0; i < 200; ++i) walk();
  request.join();
  // Clients added after the last concurrent walk are still pending at the join, so one more walk
  // takes them off. A lost or doubled update on either side would then show as a count other than
  // 0.
  walk();
  EXPECT_EQ(multi->pendingStampCount, 0u);
  EXPECT_EQ(multi->pendingClients, 0);
  EXPECT_EQ(cluster->pendingClients.get(), 0);
}

TEST_F(TimerWalkTest, NothingIsArmedWithoutTimersAndNothingIsWalkedUnlessRunning) {
  EXPECT_EQ(walk(), LB_WAIT_NONE);
  bridge->state = LB_INST_FAILED;
  bridge->retryAt = lbNowMs() - 1;
  processor.state = LB_STATE_STOPPING;
  // The retry time has passed, yet the walk ends before the instance rules, so the instance stays
  // failed until the processor is running again.
  EXPECT_EQ(walk(), LB_WAIT_NONE);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_FAILED));
  processor.state = LB_STATE_RUNNING;
  walk();
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_IDLE));
  // The walk holds the cluster while it is in it and drops the hold on the early end too. A hold
  // left behind would keep a teardown waiting.
  EXPECT_EQ(cluster->holds.get(), 0);
}

TEST_F(TimerWalkTest, TheSelfTestValueNamesAPeerAndAPeriod) {
  struct Row {
    std::u16string text;
    bool on;
    int64_t target;
    uint64_t periodMs;
  } rows[] = {
      {u"2:0", true, 1, 30000}, {u"2:10", true, 1, 10000}, {u"2", false, -1, 30000},
      {u"0:5", true, -1, 5000}, {u"-1:5", true, -2, 5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
    // The peer number is turned into a position by taking 1 off, and a period of 0 becomes 30
    // seconds. Numbers below 1 are accepted and give a negative target, which the walk passes
    // over. A value without a colon leaves the defaults.
    LbSelfTest test = lbParseSelfTest(&processor, row.text.c_str(), uint32_t(row.text.size()));
    EXPECT_EQ(test.on, row.on);
    EXPECT_EQ(test.target, row.target);
    EXPECT_EQ(test.periodMs, row.periodMs);
  }
  EXPECT_TRUE(logged(u"Given Reset Self Test value 2 invalid"));
}

TEST_F(TimerWalkTest, TheSelfTestIsReadFromTheEnvironment) {
  LbSelfTest test;
  setenv("RUXLB_RESET_SELFTEST", "3:7", 1);
  ASSERT_EQ(lbReadSelfTest(&processor, &kernel, &test), HQ_OK);
  EXPECT_TRUE(test.on);
  EXPECT_EQ(test.target, 2);
  EXPECT_EQ(test.periodMs, 7000u);
  unsetenv("RUXLB_RESET_SELFTEST");
  // The same object is read into again, so this also shows that an absent variable switches off a
  // test that was on.
  ASSERT_EQ(lbReadSelfTest(&processor, &kernel, &test), HQ_OK);
  EXPECT_FALSE(test.on);
}

TEST_F(TimerWalkTest, TheSelfTestRunsEveryPeriodForAPeerOfTheCluster) {
  LbMachine* other = model().machine(u"h2");
  model().peer(cluster, other, model().host(u"HT2", u"Hatcher 2", other));
  std::u16string text = u"Running LB Peer Reset test with new parent peer HT2_@h2";
  LbSelfTest beyond{true, 8, 10000};  // the ninth peer of a cluster of two: never
  nextReset = lbNowMs() + 10000;
  kernel.advanceClock(10001);
  // A target outside the peer list ends the self test pass before it touches the reset time or the
  // wait. The reset is therefore still due for the next walk, which names a valid peer.
  EXPECT_EQ(walk(beyond), LB_WAIT_NONE);
  EXPECT_FALSE(logged(text));
  LbSelfTest second{true, 1, 10000};
  expectWait(walk(second), 10000);
  EXPECT_TRUE(logged(text));
  runtimeLogger.records.clear();
  // The previous walk moved the reset 10000 ms ahead, so this one only reports the time left. The
  // records were cleared first, as the earlier message would otherwise still be found.
  expectWait(walk(second), 10000);
  EXPECT_FALSE(logged(text));
  kernel.advanceClock(10001);
  walk(second);
  EXPECT_TRUE(logged(text));
}

}  // namespace
}  // namespace hq::testing
