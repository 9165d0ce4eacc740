// Acting on launched servers from outside their launch: stop (graceful, forced), launch on a port
// and its wait (ended, timed out, unbounded), mark closed and server gone, and the
// application-server lock.
#include <new>
#include <thread>

#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/tests/counted_termination.h"
#include "hatcher/core/tests/scripted_listener.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "hq/text.h"

namespace hq::testing {
namespace {

// A registered server's reference: which calls it got, and what it answers.
class FakeServerRef final : public LaunchedServerRef {
 public:
  Status abandon(CallCtx*) override { return note("abandon", HQ_OK); }
  Status close(CallCtx*) override { return note("close", HQ_OK); }
  Status administration(CallCtx*) override { return note("administration", adminStatus); }
  Status stopServer(CallCtx*) override { return note("stop", stopStatus); }
  Status deferredStopServer(CallCtx*) override { return note("deferred", HQ_OK); }
  // Nothing is freed here: the tests keep the fake on their own stack and read its calls after the
  // release.
  void release(CallCtx*) override { note("release", HQ_OK); }
  // Appends the call's name before answering, so a test can compare the exact order of calls and
  // not just their results. The override passes in the status to answer, which is either fixed or
  // set by the test beforehand.
  Status note(const char* call, Status status) {
    calls.push_back(call);
    return status;
  }
  std::vector<std::string> calls;
  Status adminStatus = HQ_OK;
  Status stopStatus = HQ_OK;
};

// Makes children that start nothing: their waiter is posted only by their end. A start that is
// told to removes the child from the table while a hold keeps it from being freed.
class WaitingService final : public LaunchService {
 public:
  WaitingService(HatcherConfig* config, ServerDef* def) : config_(config), def_(def) {}
  Status destroy() override { return HQ_OK; }
  ServerDef* definition() const override { return def_; }
  HatcherConfig* configuration() const override { return config_; }
  Status prepareChild(CallCtx*, const LaunchArgs* args, uint8_t key[16], StatusSink*,
                      ChildRec** child) override {
    // A launch without a shared completion may yield no waiter, so the event handed on below is
    // null in that case instead of being read through a null pointer.
    SharedWaiter* waiter = shtcWaiterHold(args->sharedCompletion);
    Status status = shtcChildCreate(this, u"alice", nullptr, waiter ? waiter->event : nullptr, key,
                                    SHTC_CHILD_IN_TABLE, child);
    if (status != HQ_OK) return status;
    (*child)->sharedWaiter = waiter;
    (*child)->terminate = countTerminate;
    return HQ_OK;
  }
  Status buildRequest(CallCtx*, ChildRec* child, StatusSink*, LaunchRequest** request) override {
    // The request lives in zeroed memory from the configuration's pool and is built there by
    // placement new, so nothing in this class deletes it.
    void* block = config_->pool->hqPoolAlloc(sizeof(LaunchRequest), HQ_POOL_ZERO);
    *request = new (block) LaunchRequest{};
    (*request)->childId = child->childId;
    return HQ_OK;
  }
  Status start(LaunchRequest* request, StatusSink*) override {
    if (!removeHeld) return HQ_OK;
    HatcherState* state = config_->hatcher;
    // Two holds are taken on the same node. The removal below gives back the exclusive one, while
    // this one stays in held and keeps the record alive until the test unholds it.
    held = shtcChildFind(state, uint32_t(request->childId), HQ_MAP_HOLD);
    MapNode* node = shtcChildFind(state, uint32_t(request->childId), HQ_MAP_HOLD_EX);
    state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
    return HQ_OK;
  }
  bool removeHeld = false;
  MapNode* held = nullptr;

 private:
  HatcherConfig* config_;
  ServerDef* def_;
};

// Puts def on port 8591 of the configuration and has WaitingService launch it, so a launch runs
// through the real table and wait without a process. Ending a process is replaced by
// countTerminate, and the tests read terminations to see whether it was called.
class LaunchedServers : public LaunchFixture {
 protected:
  void SetUp() override {
    LaunchFixture::SetUp();
    state.callbacks.state = &state;
    listenPort.port = 8591;
    listenPort.servers = &def;
    config.listenPorts = &listenPort;
    def.launchService = &service;
    // Kept short because a launch that asks for an unlimited wait runs for this long before it
    // fails.
    def.launchTimeoutMs = 50;
    terminations = 0;
  }
  void TearDown() override {
    // The table is emptied first, so the children are gone before the base fixture begins its own
    // teardown.
    state.launchedServers->hqMapClear();
    LaunchFixture::TearDown();
  }
  // A child of the current configuration in the table, unheld.
  ChildRec* addChild() {
    ChildRec* child = nullptr;
    EXPECT_EQ(shtcChildCreate(&service, u"alice", nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, &child), HQ_OK);
    // Creation leaves the new node held. The hold is given back here so that the functions under
    // test can take their own, and the pointer is cleared so that nobody gives it back a second
    // time.
    state.launchedServers->hqMapUnhold(child->tableNode);
    child->tableNode = nullptr;
    child->terminate = countTerminate;
    return child;
  }
  Status launchOnPort(int32_t waitMs, const char16_t* id = u"a5x", uint32_t port = 8591) {
    return shtcCbLaunchOnPort(&state.callbacks, &sink, id, textLength(id), port, key, waitMs);
  }

  ListenPort listenPort{};
  WaitingService service{&config, &def};
  // addChild gives its child this key, so a test that wants two children in the table at once must
  // supply another key for the second.
  uint8_t key[16] = {9, 9, 9, 9};
};

// The hatcher's stop ends the process of every server still starting; one that registered, took
// its client or was reported started goes on with its connection.
TEST_F(LaunchedServers, TheStopEndsOnlyServersStillStarting) {
  struct Case {
    const char* what;
    uint8_t registered, tookClient, started;
    bool ended;
  } const cases[] = {
      {"still starting", 0, 0, 0, true},
      {"registered", 1, 0, 0, false},
      {"took its client", 0, 1, 0, false},
      {"reported started", 0, 0, 1, false},
  };
  uint8_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    terminations = 0;
    // Byte 4 runs from 1 to 4 over the cases, so each child has a key of its own.
    key[4] = id++;
    ChildRec* child = addChild();
    child->registered = c.registered;
    child->tookClient = c.tookClient;
    child->started = c.started;
    shtcLaunchedServersStopStarting(&state);
    EXPECT_EQ(terminations, c.ended ? 1 : 0);
    state.launchedServers->hqMapClear();
  }
}

// A client whose server did not take it within the launch time-out: that server's process is
// ended (its exit then releases it); a key that names no server any more does nothing.
TEST_F(LaunchedServers, AHandOverThatTimedOutEndsItsServer) {
  ChildRec* child = addChild();
  BridgeConversation conversation;
  conversation.state = &state;
  std::memcpy(conversation.launchedKey, child->serverUuid, sizeof conversation.launchedKey);
  shtcBridgeHandOverTimedOut(&conversation);
  EXPECT_EQ(terminations, 1);
  // Flipping one bit is certain to give a different key while the child is still in the table. The
  // counter is not reset, so a second termination would show as 2.
  conversation.launchedKey[0] ^= 1;
  shtcBridgeHandOverTimedOut(&conversation);
  EXPECT_EQ(terminations, 1);
}

// A graceful stop goes through administration, stop, close and release in that order. When one of
// the first two fails, the process is ended instead and the remaining calls are not made. A forced
// stop, or a server without a reference, goes straight to ending the process. The stop itself
// answers HQ_OK in all five cases, so the calls and the counter are what tell them apart.
TEST_F(LaunchedServers, StopGracefulForcedAndUnknown) {
  struct Case {
    const char* what;
    bool registered;
    uint8_t graceful;
    Status adminStatus, stopStatus;
    std::vector<std::string> calls;
    int terminations;
  } const cases[] = {
      {"graceful", true, 1, HQ_OK, HQ_OK, {"administration", "stop", "close", "release"}, 0},
      {"server does not stop", true, 1, HQ_OK, HQ_E_CALL_ABANDONED, {"administration", "stop"}, 1},
      {"no administration", true, 1, HQ_E_NOT_SUPPORTED, HQ_OK, {"administration"}, 1},
      {"forced", true, 0, HQ_OK, HQ_OK, {}, 1},
      {"not registered", false, 1, HQ_OK, HQ_OK, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = addChild();
    FakeServerRef server;
    server.adminStatus = c.adminStatus;
    server.stopStatus = c.stopStatus;
    if (c.registered) child->serverRef = &server;
    terminations = 0;
    EXPECT_EQ(shtcStopServer(&state, key, c.graceful, &sink), HQ_OK);
    EXPECT_EQ(server.calls, c.calls);
    EXPECT_EQ(terminations, c.terminations);
    if (c.terminations) {
      EXPECT_TRUE(logged(SHTC_MSG_STOP_SERVER, LOG_DEBUG));
    }
    // The fake goes out of scope with this iteration, so the record must not point to it when the
    // table frees the child.
    child->serverRef = nullptr;
    state.launchedServers->hqMapClear();
  }
  // The log is not cleared between the cases, so these two lines may come from any of them.
  EXPECT_TRUE(logged(SHTC_MSG_MAIN_50A, LOG_DEBUG));
  EXPECT_TRUE(logged(SHTC_MSG_MAIN_505, LOG_DEBUG));
  // The last pass of the loop emptied the table, so the key now names no server and the callback
  // reports that as an error.
  EXPECT_EQ(shtcCbStopServer(&state.callbacks, &sink, 1, key), SHTC_E_STOP_SERVER);
}

TEST_F(LaunchedServers, LaunchOnPortFindsTheServerCaselessAndRefusesWhatItCannotServe) {
  EXPECT_EQ(launchOnPort(50, u"nope"), SHTC_E_SERVER_NOT_DEFINED);
  // The upper-case id gets past the lookup, or the answer would be SHTC_E_SERVER_NOT_DEFINED as
  // above. What fails is port 9999, since def is listed on 8591.
  EXPECT_EQ(launchOnPort(50, u"A5X", 9999), SHTC_E_PORT_NOT_OF_SERVER);
  // This thread plays the part of a configuration change by holding the lock. The launch must
  // answer busy instead of waiting for a lock that its own caller holds.
  state.configLock->hqLockAcquire(1, 1);
  EXPECT_EQ(launchOnPort(50), SHTC_E_CONFIG_BUSY);
  state.configLock->hqLockRelease();
}

// The server never comes: the wait ends, its process is stopped and it leaves the table.
TEST_F(LaunchedServers, LaunchOnPortTimeOutStopsTheServer) {
  EXPECT_EQ(launchOnPort(50), HQ_E_TIMEOUT);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_TRUE(logged(SHTC_E_LAUNCH_TIMEOUT, LOG_ERROR));
}

// The configuration lock is held while waiting: a wait without limit is bounded by the
// definition's launch time-out.
TEST_F(LaunchedServers, LaunchOnPortNeverWaitsWithoutLimit) {
  // With -1 the 50 ms from SetUp apply, so the outcome is the same as for launchOnPort(50): a
  // time-out and one ended process.
  EXPECT_EQ(launchOnPort(-1), HQ_E_TIMEOUT);
  EXPECT_EQ(terminations, 1);
}

TEST_F(LaunchedServers, LaunchOnPortReportsAServerThatEndedAndNeverZeroAfterAFailedWait) {
  def.lbServer = nullptr;
  service.removeHeld = true;  // out of the table, but not yet freed when the wait ends
  // The record has left the table without an end reason, and the caller must still get the
  // time-out and not a success.
  EXPECT_EQ(launchOnPort(50), HQ_E_TIMEOUT);
  // Gives back the hold that start kept. The flag is then reset so that the next launch leaves its
  // child in the table for the thread to find.
  state.launchedServers->hqMapUnhold(service.held);
  service.removeHeld = false;
  // A server that ends while the wait runs: its end reason reaches the caller.
  std::thread ender([&] {
    while (tableCount() == 0) std::this_thread::yield();
    MapNode* node = state.launchedServers->hqMapFirst(nullptr);
    if (!node) return;
    // The node is looked up again by its key to get an exclusive hold, under which the reason is
    // written and the node removed. Null means that it went in the meantime.
    MapNode* mine = state.launchedServers->hqMapFind(HQ_MAP_HOLD_EX, node->key, node->keyLength);
    if (!mine) return;
    // The reason must be in place before the removal, because the child's end is what wakes the
    // waiting launch, which then looks at how the server ended.
    static_cast<ChildRec*>(mine->value)->endReason = SHTC_E_EXIT_104;
    state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, mine);
  });
  // The limit of 5000 ms leaves the other thread ample time, so the wait ends through the removal
  // and the answer differs from a time-out.
  EXPECT_EQ(launchOnPort(5000), HQ_E_SERVER_ENDED);
  ender.join();
  EXPECT_TRUE(logged(SHTC_MSG_LAUNCH_FAILED, LOG_ERROR));
}

TEST_F(LaunchedServers, MarkClosedAbandonsOnceAndAsksTheServerToStop) {
  ChildRec* child = addChild();
  FakeServerRef server;
  child->serverRef = &server;
  // The child is marked as counted to match the running count of 1. Marking it closed moves it
  // from one counter to the other: running goes from 1 to 0 and abandoned from 0 to 1.
  child->counted = 1;
  state.serversRunning = 1;
  // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote its
  // answer.
  uint8_t cancelled = 9;
  ASSERT_EQ(shtcChildMarkClosed(&state, nullptr, child, 1, 1, &cancelled), HQ_OK);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(server.calls, (std::vector<std::string>{"abandon", "administration", "stop"}));
  EXPECT_EQ(state.serversRunning.load(), 0u);
  EXPECT_EQ(state.abandonedRunning.load(), 1u);
  // Generation 0 ties the record to no configuration, which is why the second call succeeds
  // without reaching the server again.
  EXPECT_EQ(child->configGeneration, 0);
  server.calls.clear();
  ASSERT_EQ(shtcChildMarkClosed(&state, nullptr, child, 1, 1, &cancelled), HQ_OK);
  EXPECT_TRUE(server.calls.empty()) << "it belongs to no configuration any more";
  child->serverRef = nullptr;
  // Freeing the abandoned child is what takes it off the abandoned count, which drops from 1 to 0.
  state.launchedServers->hqMapClear();
  EXPECT_EQ(state.abandonedRunning.load(), 0u);
}

TEST_F(LaunchedServers, MarkClosedDuringARefreshDefersAndClosesAnUnregisteredConnection) {
  ChildRec* child = addChild();
  FakeServerRef server;
  child->serverRef = &server;
  uint8_t cancelled = 0;
  // The 0 before the last argument is the one difference from the call in the test above, and it
  // turns the stop into a deferred one.
  shtcChildMarkClosed(&state, nullptr, child, 1, 0, &cancelled);
  EXPECT_EQ(server.calls, (std::vector<std::string>{"abandon", "administration", "deferred"}));
  child->serverRef = nullptr;
  FakeConnection connection;
  ChildRec* other = nullptr;
  uint8_t otherKey[16] = {7, 7, 7, 7};
  ASSERT_EQ(shtcChildCreate(&service, u"bob", nullptr, nullptr, otherKey, SHTC_CHILD_IN_TABLE, &other), HQ_OK);
  state.launchedServers->hqMapUnhold(other->tableNode);
  other->tableNode = nullptr;
  other->callbackConnection = &connection;
  // This child has a callback connection but no server reference, so there is nobody to ask to
  // stop. The connection is cancelled instead, and its status tells the waiting side that it was
  // closed.
  ASSERT_EQ(shtcChildMarkClosed(&state, nullptr, other, 1, 1, &cancelled), HQ_OK);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(other->callbackStatus.load(), HQ_E_CLOSED);
  other->callbackConnection = nullptr;
  state.abandonedRunning = 0;
  state.serversRunning = 0;
}

TEST_F(LaunchedServers, ServerGoneOfAnUnknownServerIsOnlyLogged) {
  EXPECT_EQ(shtcCbServerGone(&state.callbacks, &sink, key, 0), HQ_OK);
  EXPECT_TRUE(logged(SHTC_E_STOP_SERVER, LOG_DEBUG));
  ChildRec* child = addChild();
  FakeServerRef server;
  child->serverRef = &server;
  EXPECT_EQ(shtcCbServerGone(&state.callbacks, &sink, key, 0), HQ_OK);
  // A server that reports itself gone is abandoned and marked closed, but is not asked to stop.
  EXPECT_EQ(server.calls, std::vector<std::string>{"abandon"});
  EXPECT_EQ(child->closed, 1);
  child->serverRef = nullptr;
  state.abandonedRunning = 0;
  state.serversRunning = 0;
}

TEST_F(LaunchedServers, AppServerLockWaitsOrRefusesDuringARefreshWithShutdown) {
  AppServerRec app{};
  LockAttrs attrs{};
  app.lock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
  app.id = const_cast<char16_t*>(u"App");
  app.idLength = 3;
  // The objects are linked in both directions, from the application server down to def and from
  // the logical server back up, so the lock can be found from a definition and the definition
  // looked up again under it.
  LogicalServerDef* logicals[] = {&logical};
  ServerDef* servers[] = {&def};
  logical.servers = servers;
  logical.serverCount = 1;
  app.logicalServers = logicals;
  app.logicalServerCount = 1;
  AppServerRec* apps[] = {&app};
  config.appServers = apps;
  config.appServerCount = 1;
  logical.appServer = &app;
  // Passed by address because the call may replace it: after a wait it holds the definition found
  // again, or null.
  ServerDef* asked = &def;
  uint8_t locked = 0;
  ASSERT_EQ(shtcAppServerLock(&config, &asked, 1, &locked), HQ_OK);
  EXPECT_EQ(locked, 1);
  shtcAppServerUnlock(0, asked);
  app.mode.value = SHTC_APPSERVER_REFRESHING_SHUTDOWN;
  // The refusal needs both the refreshing mode and a lock that is taken. With the mode unchanged
  // but the lock free, the later call succeeds.
  app.lock->hqLockAcquire(1, 1);
  EXPECT_EQ(shtcAppServerLock(&config, &asked, 1, &locked), SHTC_E_SERVER_UNKNOWN);
  EXPECT_EQ(locked, 0);
  app.lock->hqLockRelease();
  // Not in a hurry: the server as the refresh left it, or none when it went.
  ASSERT_EQ(shtcAppServerLock(&config, &asked, 0, &locked), HQ_OK);
  EXPECT_EQ(asked, &def);
  shtcAppServerUnlock(0, asked);
  // Stands for a refresh that dropped the definition. The failed call leaves the lock free and
  // locked at 0, so no unlock follows.
  logical.serverCount = 0;
  EXPECT_EQ(shtcAppServerLock(&config, &asked, 0, &locked), SHTC_E_SERVER_UNKNOWN);
  EXPECT_EQ(asked, nullptr);
  EXPECT_EQ(locked, 0);
  app.lock->release();
}

}  // namespace
}  // namespace hq::testing
