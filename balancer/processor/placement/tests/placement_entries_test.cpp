// The LoadBalance methods beside the redirect: GetListenPort through the core's reconnect listen,
// GetResponseTime through the core's way to a launched server's ServerInformation, and Ping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/tests/health_test_doubles.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/guid/guid_text.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {
namespace {

// The bytes expected at the start of the context's exceptionRecord when no port can be given;
// raisedNoPorts compares them.
constexpr RuxUuid kNoReconnectPorts = ruxUuidFromText("94FFCAE4-B10D-41B6-864B-0F89A515BE74");

// What the core's reconnect listen was asked, and its answer.
std::vector<uint8_t> askedKey;
// The callbacks are free functions, so what they record and answer is kept in globals. SetUp must
// reset them, or one test would see what another left.
Status listenAnswer = HQ_OK;

Status reconnectListen(HatcherCallbacks*, CallCtx*, const uint8_t key[16], uint32_t* port) {
  // Noted before the answer is chosen, so an empty askedKey means that the core was not asked at
  // all.
  askedKey.assign(key, key + 16);
  // The port is written on success only.
  if (listenAnswer == HQ_OK) *port = 9555;
  return listenAnswer;
}

// The launched server the core reaches for GetResponseTime (or the one of the key's first byte),
// the core's answer, and the first bytes of the keys it was asked for.
FakeHatcher* launched = nullptr;
// Servers by the first byte of the UUID asked for; a key without an entry is answered by launched.
std::map<uint8_t, FakeHatcher*> launchedBy;
std::vector<uint8_t> askedFirst;
Status informationAnswer = HQ_OK;

Status serverInformation(HatcherCallbacks*, CallCtx*, const uint8_t key[16], RuxInterface** out) {
  askedKey.assign(key, key + 16);
  askedFirst.push_back(key[0]);
  // The count comes first because operator[] alone would insert a null server for an unknown key.
  FakeHatcher* server = launchedBy.count(key[0]) ? launchedBy[key[0]] : launched;
  *out = informationAnswer == HQ_OK ? new FakeRemote(server, kLbServerInformationIid) : nullptr;
  // On success the caller gets a new FakeRemote of its own for each request; on failure it gets
  // null.
  return informationAnswer;
}

// A running processor with one cluster, one peer and one running Bridge instance. The core is
// replaced by the two callbacks above, and tests change the instance's state, its peer or the
// answers to reach each outcome.
class PlacementEntriesTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    // Ping and GetResponseTime refuse a processor that is stopping, so tests of refusals change
    // this themselves.
    processor.state = LB_STATE_RUNNING;
    EventAttrs attrs;
    // A test reads this event to see whether Ping woke the timer; TearDown releases it.
    processor.timerWakeEvent = kernel.hqEventCreate(&attrs, nullptr, "TimerWake");
    cluster = model().cluster(u"LS1");
    LbMachine* machine = model().machine(u"h1", true);
    LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    peer = model().peer(cluster, machine, host, true);
    LbServer* server = model().server(cluster, u"S1", host);
    instance = model().instance(model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 9001), peer,
                                LB_INST_RUNNING);
    // Sixteen equal bytes make the instance's UUID easy to recognise in askedKey.
    std::memset(instance->uuid, 0x5A, sizeof instance->uuid);
    callbacks.reconnectListen = reconnectListen;
    callbacks.serverInformation = serverInformation;
    // server_ is a member of the fixture, and each test has a fixture of its own, so the pointer
    // has to be set anew every time.
    launched = &server_;
    informationAnswer = HQ_OK;
    processor.hatcherCallbacks = &callbacks;
    askedKey.clear();
    askedFirst.clear();
    launchedBy.clear();
    listenAnswer = HQ_OK;
  }
  void TearDown() override {
    // The map is released before the instances it refers to are deleted, and the pointer to it is
    // cleared so that the base tear-down does not meet a released map.
    if (processes_) {
      processes_->release();
      instance->processInstances = nullptr;
    }
    // The map was given no destroy callback, so these instances are freed here, the lock of each
    // before its memory.
    for (LbConnInst* process : made_processes_) {
      process->lock->release();
      lbPoolDelete(&pool, process);
    }
    // The remote and the strings are released through ctx, so this has to come before the base
    // class tears down.
    if (peer->remote) peer->remote->release(ctx, nullptr);
    peer->remote = nullptr;
    for (RuxString* text : made_) hqRuxFreeString(ctx, text);
    processor.hatcherCallbacks = nullptr;
    processor.timerWakeEvent->release();
    processor.timerWakeEvent = nullptr;
    LbModelTest::TearDown();
  }
  RuxString* string(std::u16string_view text) {
    RuxString* made = nullptr;
    EXPECT_EQ(hqRuxNewString(ctx, static_cast<uint32_t>(text.size()), &made), HQ_OK);
    std::copy(text.begin(), text.end(), made->text());
    // The fixture keeps every string until TearDown, so tests can pass string(...) and key()
    // inline without freeing them.
    made_.push_back(made);
    return made;
  }
  RuxString* key() { return string(std::u16string_view(instance->id->text(), instance->id->units())); }
  // A process of the Bridge instance, its UUID all `n`, in the instance's processes; its key.
  std::u16string process(uint8_t n, uint32_t state) {
    // The map is made with the first process, so tests that add none run with an instance that has
    // no process map.
    if (!processes_) {
      processes_ = kernel.hqMapCreate(nullptr, nullptr, "Process Instance List");
      instance->processInstances = processes_;
    }
    auto* made = lbPoolNew<LbConnInst>(&pool);
    made->endpoint = instance->endpoint;
    made->peer = peer;
    // The parent and the shared endpoint and peer tie the process to the Bridge instance it runs
    // under.
    made->parent = instance;
    made->state = state;
    made->lock = kernel.hqLockCreate(nullptr, nullptr, nullptr);
    std::memset(made->uuid, n, sizeof made->uuid);
    char16_t text[kGuidTextLength];
    hqGuidToText16(reinterpret_cast<const Guid*>(made->uuid), text);
    Status status = HQ_OK;
    // The map key is the UUID's text, its length given in bytes by sizeof, not in units.
    EXPECT_NE(processes_->hqMapInsert(0, 0, made, nullptr, text, sizeof text, &status), nullptr);
    instance->processCount.add(1);
    made_processes_.push_back(made);
    // A process is named by its parent's instance id, then "_#", then its UUID text.
    return std::u16string(instance->id->text(), instance->id->units()) + u"_#" + std::u16string(text, kGuidTextLength);
  }
  // The instance's peer becomes another hatcher, reached over `owner`, connected or not.
  void ownedBy(FakeHatcher* owner, bool connected) {
    peer->isLocal = 0;
    // TearDown releases this remote. A test calls ownedBy once at most, since a second call would
    // overwrite the pointer.
    peer->remote = new FakeRemote(owner, kLbLoadBalanceV2);
    peer->remoteVersion = 2;
    peer->connState.init(connected ? LB_PEER_CONNECTED : LB_PEER_NOT_CONNECTED);
  }
  bool raisedNoPorts() const {
    // Both marks are required: the exception's UUID in the record and a result code with all bits
    // set.
    return std::memcmp(ctx->exceptionRecord, kNoReconnectPorts.bytes, 16) == 0 && ctx->resultCode == 0xFFFFFFFFu;
  }

  HatcherCallbacks callbacks{};
  FakeHatcher server_;
  LbCluster* cluster = nullptr;
  LbPeer* peer = nullptr;
  LbConnInst* instance = nullptr;

 private:
  std::vector<RuxString*> made_;
  HostMap* processes_ = nullptr;
  std::vector<LbConnInst*> made_processes_;
};

TEST_F(PlacementEntriesTest, ListenPortOfARunningInstanceComesFromTheCore) {
  int32_t port = 0;
  ASSERT_EQ(lbProcessorGetListenPort(&processor, ctx, key(), &port), HQ_OK);
  EXPECT_EQ(port, 9555);
  // The core is asked by the instance's UUID, although the caller named it by its key.
  EXPECT_EQ(askedKey, std::vector<uint8_t>(16, 0x5A));

  // An error of the core is returned as it is and also left in the context's result code.
  listenAnswer = HQ_E_LB_SERVER_IN_USE;
  EXPECT_EQ(lbProcessorGetListenPort(&processor, ctx, key(), &port), HQ_E_LB_SERVER_IN_USE);
  EXPECT_EQ(ctx->resultCode, HQ_E_LB_SERVER_IN_USE);

  // Without callbacks there is no core to ask, which is answered as not supported.
  processor.hatcherCallbacks = nullptr;
  EXPECT_EQ(lbProcessorGetListenPort(&processor, ctx, key(), &port), HQ_E_NOT_SUPPORTED);
}

TEST_F(PlacementEntriesTest, NoListenPortForAnInstanceUnknownOrNotRunningRaisesTheException) {
  struct Case {
    const char* what;
    std::u16string name;
    uint32_t state;
    uint32_t loggedId;
  };
  // An empty name stands for the fixture's own instance, put into the row's state. The unknown
  // name fails in the lookup, so its state plays no part and a different message is logged.
  const std::vector<Case> cases = {
      {"unknown", u"EP9_!HT1_@h1", LB_INST_RUNNING, LB_MSG_CLUSTER_NOT_FOUND},
      {"idle", u"", LB_INST_IDLE, LB_MSG_INSTANCE_NOT_RUNNING},
      {"failed", u"", LB_INST_FAILED, LB_MSG_INSTANCE_NOT_RUNNING},
      {"stopping", u"", LB_INST_STOPPING, LB_MSG_INSTANCE_NOT_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    instance->state = c.state;
    // The result code, the exception record and the log are cleared, so no row can pass on what
    // the row before it left.
    ctx->resultCode = 0;
    std::memset(ctx->exceptionRecord, 0, sizeof ctx->exceptionRecord);
    runtimeLogger.records.clear();
    int32_t port = 0;
    RuxString* name = c.name.empty() ? key() : string(c.name);
    // The answer is the raise's (the test context's own); the exception is in the context.
    lbProcessorGetListenPort(&processor, ctx, name, &port);
    EXPECT_EQ(port, -1);
    EXPECT_TRUE(raisedNoPorts());
    EXPECT_EQ(messages(runtimeLogger, c.loggedId).size(), 1u);
    EXPECT_TRUE(askedKey.empty());
  }
}

// A placement asks its own hatcher's GetListenPort under its cluster lock, so the entry does not
// wait for a refresh that holds the clusters (it may be waiting for that very cluster lock).
TEST_F(PlacementEntriesTest, NoListenPortWhileARefreshHoldsTheClusters) {
  // Made on this thread, so that the second thread does nothing but the call.
  RuxString* name = key();
  int32_t port = 0;
  processor.refreshLock->hqLockAcquire(1, 1);
  // The caller is another thread than the lock's holder. The lock stays held across the join, so
  // an entry that waited for it would hang the test here.
  std::thread asking([&] { lbProcessorGetListenPort(&processor, ctx, name, &port); });
  asking.join();
  processor.refreshLock->hqLockRelease();
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(raisedNoPorts());
  EXPECT_TRUE(askedKey.empty());
}

TEST_F(PlacementEntriesTest, ResponseTimeAnswers) {
  struct Case {
    const char* what;
    uint32_t processorState;
    bool known;
    uint32_t instanceState;
    Status status;
  };
  // An idle instance is a success with 0 ms, while an unknown key is an invalid argument. A
  // stopped or stopping processor refuses even a running instance, each with its own status.
  const std::vector<Case> cases = {
      {"not running: no calls", LB_STATE_RUNNING, true, LB_INST_IDLE, HQ_OK},
      {"unknown instance", LB_STATE_RUNNING, false, LB_INST_RUNNING, HQ_E_INVALID_ARG},
      {"processor stopped", LB_STATE_STOPPED, true, LB_INST_RUNNING, LB_E_STATE_STOPPED},
      {"processor stopping", LB_STATE_STOPPING, true, LB_INST_RUNNING, LB_E_STATE_STOPPING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    processor.state = c.processorState;
    instance->state = c.instanceState;
    ctx->resultCode = 0;
    // Starting from -1 shows that the entry writes 0 also when it refuses.
    double milliseconds = -1;
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, c.known ? key() : string(u"EP9_!HT1_@h1"), &milliseconds),
              c.status);
    EXPECT_EQ(milliseconds, 0.0);
    EXPECT_EQ(ctx->resultCode, c.status);
  }
}

// A running instance's server is asked by its key for its calls and the seconds they took.
TEST_F(PlacementEntriesTest, ResponseTimeOfARunningInstanceIsItsServersMeanCallTime) {
  struct Case {
    const char* what;
    Status core;  // the core's answer
    std::u16string calls;
    std::u16string seconds;
    bool local;
    Status status;
    double milliseconds;
  };
  // The answer is seconds times 1000 over calls: 0.010000 s over 4 calls is 2.5 ms, and 3 s over 2
  // is 1500 ms. No calls gives 0 rather than a division by zero. A negative count, or a fraction
  // of ten digits, fails the call instead of being rounded.
  const std::vector<Case> cases = {
      {"four calls in ten milliseconds", HQ_OK, u"4", u"0.010000", true, HQ_OK, 2.5},
      {"no call yet", HQ_OK, u"0", u"0.000000", true, HQ_OK, 0.0},
      {"whole seconds", HQ_OK, u"2", u"3", true, HQ_OK, 1500.0},
      {"a server that did not register", HQ_E_NOT_SUPPORTED, u"", u"", true, HQ_E_NOT_SUPPORTED, 0.0},
      {"an unknown server", SHTC_E_SERVER_NOT_FOUND, u"", u"", true, SHTC_E_SERVER_NOT_FOUND, 0.0},
      {"figures that are no numbers", HQ_OK, u"-1", u"0.5", true, HQ_E_PEER_CALL_FAILED, 0.0},
      {"a fraction past nanoseconds", HQ_OK, u"1", u"0.0000000001", true, HQ_E_PEER_CALL_FAILED, 0.0},
      {"an instance of a hatcher not connected", HQ_OK, u"4", u"0.010000", false, LB_E_NO_INTERFACE, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    informationAnswer = c.core;
    server_.itemValues = {{u"Rux.Calls", c.calls}, {u"Rux.CallTime", c.seconds}};
    // With isLocal at 0 the peer counts as another hatcher. It has no remote here, so the call
    // ends with LB_E_NO_INTERFACE and the core is not asked.
    peer->isLocal = c.local ? 1 : 0;
    askedKey.clear();
    ctx->resultCode = 0;
    double milliseconds = -1;
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, key(), &milliseconds), c.status);
    EXPECT_DOUBLE_EQ(milliseconds, c.milliseconds);
    EXPECT_EQ(ctx->resultCode, c.status);
    EXPECT_EQ(askedKey, c.local ? std::vector<uint8_t>(16, 0x5A) : std::vector<uint8_t>());
    // The connecting mark is cleared once the server was reached, and stays after a failure.
    EXPECT_EQ(instance->connecting, c.local && c.core != HQ_OK ? 1 : 0);
    // A failed row leaves the mark set, so it is cleared by hand to let the next row's check stand
    // for that row alone.
    instance->connecting = 0;
  }
  EXPECT_EQ(server_.uses.load(), 0);
  // The last row left the peer as another hatcher's. It is made local again so that the missing
  // callbacks are what the call fails on.
  peer->isLocal = 1;
  processor.hatcherCallbacks = nullptr;
  double milliseconds = -1;
  EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, key(), &milliseconds), HQ_E_NOT_SUPPORTED);
}

// A remote caller must be a peer of the instance's cluster or an administrator of the hatcher.
TEST_F(PlacementEntriesTest, ResponseTimeIsForPeersAndAdministrators) {
  server_.itemValues = {{u"Rux.Calls", u"1"}, {u"Rux.CallTime", u"0.002000"}};
  std::u16string account = u"hqpeer";
  // userId points into the local string account, so it is emptied at the end of the test, before
  // account is gone.
  cluster->userId = {account.data(), account.size()};
  processor.checkPeerIdentity = 1;
  struct Case {
    const char* what;
    std::u16string user;
    uint8_t administrator;
    Status status;
  };
  const std::vector<Case> cases = {
      {"the cluster's peer", u"hqpeer", 0, HQ_OK},
      {"an administrator", u"alice", 1, HQ_OK},
      {"neither", u"mallory", 0, SHTC_E_PEER_NOT_AUTHORIZED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixedSession session(c.user, c.administrator);
    // A copy, so that the row's session, connection id and result code do not stay in the
    // fixture's context.
    CallCtx call = *ctx;
    call.connectionId = 7;
    call.session = &session;
    call.resultCode = 0;
    double milliseconds = -1;
    askedKey.clear();
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, &call, key(), &milliseconds), c.status);
    EXPECT_EQ(call.resultCode, c.status);
    // One call in 0.002000 s is 2 ms; a refused caller gets 0.
    EXPECT_DOUBLE_EQ(milliseconds, c.status == HQ_OK ? 2.0 : 0.0);
    // A refused caller is turned away before the core is asked for the server.
    EXPECT_EQ(askedKey.empty(), c.status != HQ_OK);
  }
  cluster->userId = {};
}

// A Bridge connection runs its clients' servers as processes under it: its answer is the mean
// over all the calls of those that run; a process key answers for its own server.
TEST_F(PlacementEntriesTest, ResponseTimeOfABridgeConnectionIsOverItsRunningProcesses) {
  // The calls and times are added up before dividing: 2 ms for 1 call and 10 ms for 3 make 12 ms
  // over 4, so 3.0. Averaging the two means would give about 2.67. The third server's large
  // figures would show at once if its stopping process were counted.
  FakeHatcher one, three, idle;
  one.itemValues = {{u"Rux.Calls", u"1"}, {u"Rux.CallTime", u"0.002000"}};
  three.itemValues = {{u"Rux.Calls", u"3"}, {u"Rux.CallTime", u"0.010000"}};
  idle.itemValues = {{u"Rux.Calls", u"100"}, {u"Rux.CallTime", u"100"}};
  launchedBy = {{0x11, &one}, {0x22, &three}, {0x33, &idle}};
  const std::u16string first = process(0x11, LB_INST_RUNNING);
  process(0x22, LB_INST_RUNNING);
  process(0x33, LB_INST_STOPPING);
  double milliseconds = -1;
  ASSERT_EQ(lbProcessorGetResponseTime(&processor, ctx, key(), &milliseconds), HQ_OK);
  EXPECT_DOUBLE_EQ(milliseconds, 3.0);
  std::vector<uint8_t> asked = askedFirst;
  // Sorted so that the test does not depend on the order in which the processes are visited.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<uint8_t>{0x11, 0x22}));

  askedFirst.clear();
  // With the process's own key only its server is asked: 0.002000 s for 1 call is 2 ms, not the
  // connection's 3.
  ASSERT_EQ(lbProcessorGetResponseTime(&processor, ctx, string(first), &milliseconds), HQ_OK);
  EXPECT_DOUBLE_EQ(milliseconds, 2.0);
  EXPECT_EQ(askedFirst, std::vector<uint8_t>{0x11});
  EXPECT_EQ(one.uses.load() + three.uses.load() + idle.uses.load(), 0);
}

// Only the hatcher that launched a server reaches it: another hatcher's instance is asked of that
// hatcher with the caller's key, also for a process this one has never heard of.
TEST_F(PlacementEntriesTest, ResponseTimeOfAnotherHatchersInstanceIsItsOwnersAnswer) {
  FakeHatcher owner;
  owner.responseTime = 4.5;
  ownedBy(&owner, true);
  // No process with this UUID was added here, so this hatcher can know only the connection part of
  // the key.
  const std::u16string unknownProcess =
      std::u16string(instance->id->text(), instance->id->units()) + u"_#11111111-2222-3333-4444-555555555555";
  struct Case {
    const char* what;
    std::u16string key;
    Status ownerStatus;
    Status status;
    double milliseconds;
  };
  // The owner's figure and its refusal both come back as given, a refusal with 0 ms.
  const std::vector<Case> cases = {
      {"its connection", std::u16string(instance->id->text(), instance->id->units()), HQ_OK, HQ_OK, 4.5},
      {"a process of it", unknownProcess, HQ_OK, HQ_OK, 4.5},
      {"refused by the owner", unknownProcess, SHTC_E_PEER_NOT_AUTHORIZED, SHTC_E_PEER_NOT_AUTHORIZED, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner.responseStatus = c.ownerStatus;
    owner.timed.clear();
    ctx->resultCode = 0;
    double milliseconds = -1;
    EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, string(c.key), &milliseconds), c.status);
    EXPECT_DOUBLE_EQ(milliseconds, c.milliseconds);
    EXPECT_EQ(ctx->resultCode, c.status);
    // The owner gets the key exactly as the caller wrote it, process part included, and this
    // hatcher's own core is left alone.
    EXPECT_EQ(owner.timed, std::vector<std::u16string>{c.key});
    EXPECT_TRUE(askedFirst.empty());
  }
  // The owner gone: nothing to ask.
  peer->connState.init(LB_PEER_NOT_CONNECTED);
  owner.timed.clear();
  double milliseconds = -1;
  // peer->remote is still set; the connection state alone keeps the call from being made.
  EXPECT_EQ(lbProcessorGetResponseTime(&processor, ctx, key(), &milliseconds), LB_E_NO_INTERFACE);
  EXPECT_TRUE(owner.timed.empty());
}

TEST_F(PlacementEntriesTest, PingWithAnUnknownIdStillWakesTheTimer) {
  ASSERT_EQ(lbProcessorPing(&processor, ctx, string(u"HT9_@h9")), HQ_OK);
  EXPECT_TRUE(processor.timerWakeEvent->isPosted());
  // No hold on the cluster may be left over from the search for the peer.
  EXPECT_EQ(cluster->holds.get(), 0);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LOOKUP_C0A), (std::vector<Logged>{{LOG_DEBUG, u" HT9_@h9"}}));
}

TEST_F(PlacementEntriesTest, PingOfAKnownPeerQueuesItsReconnect) {
  // Without a worker pool the queue refuses: the peer was found and its item offered, under its
  // name in any case.
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"ht1_@H1")), HQ_E_POOL_SHUT_DOWN);
  // When the queue refuses, the call ends with its error and the timer is not woken, unlike with
  // an unknown id.
  EXPECT_FALSE(processor.timerWakeEvent->isPosted());
  EXPECT_EQ(cluster->holds.get(), 0);
}

TEST_F(PlacementEntriesTest, PingOfAPeerThatWasLetGoAsksForAHealthCheck) {
  LbMachine* other = model().machine(u"h2");
  // A second peer of the cluster, on another machine, to set against the fixture's own.
  model().peer(cluster, other, model().host(u"HT2", u"Hatcher 2", other));
  // This hatcher itself is nothing new.
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"HT1_@h1")), HQ_E_POOL_SHUT_DOWN);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"HT2_@h2")), HQ_E_POOL_SHUT_DOWN);
  // The request stays set although the queue refused the reconnect, so the health check does not
  // depend on that queue.
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);
}

TEST_F(PlacementEntriesTest, PingWhileNotRunningIsRefused) {
  processor.state = LB_STATE_STOPPING;
  EXPECT_EQ(lbProcessorPing(&processor, ctx, string(u"HT1_@h1")), LB_E_STATE_STOPPING);
  EXPECT_EQ(ctx->resultCode, LB_E_STATE_STOPPING);
  // The state is checked before anything is done, so a refused ping leaves the timer alone.
  EXPECT_FALSE(processor.timerWakeEvent->isPosted());
}

}  // namespace
}  // namespace hq::testing
