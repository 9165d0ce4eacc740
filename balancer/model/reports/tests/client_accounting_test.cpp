// A server's client reports: a client in, a client out, the end of the server's process. Counts of
// the instance, its machine, its parent and its cluster, what the algorithm is told, the ignored
// clients of a MultiBridge server, abandoned processes and the idle time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "balancer/model/lb_opcodes.h"
#include "balancer/model/reports/tests/client_accounting_fixture.h"

namespace hq::testing {
namespace {

using Recorded = ToldAlgorithm::Told;

// Only the first byte is given; the language sets the other fifteen to zero. The GUID text prints
// the first four bytes as one little-endian number, so 0xee shows up as 000000EE in the log.
const uint8_t kUnknown[16] = {0xee};

// The three reports treat an unregistered UUID differently: a client in is an error with one log
// record, while a client out and a process end answer HQ_OK. The log is read straight after the
// first call, so the expected single record is that call's own.
TEST_F(ClientAccountingTest, ReportsOfAServerNobodyRegisteredChangeNothing) {
  EXPECT_EQ(server->lbServerAddClient(&sink, nullptr, 0, kUnknown), LB_E_INSTANCE_UPDATE);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_INSTANCE_UUID),
            (std::vector<Logged>{{LOG_ERROR, u" 000000EE-0000-0000-0000-000000000000"}}));
  EXPECT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, kUnknown), HQ_OK);
  EXPECT_EQ(server->lbServerClientDisconnect(&sink, kUnknown), HQ_OK);
  EXPECT_TRUE(algorithm.told.empty());
  EXPECT_EQ(cluster->connectedClients.get(), 0);
}

TEST_F(ClientAccountingTest, AnInstanceIdTheServerDoesNotKnowIsRefused) {
  LbServer* other = model().server(cluster, u"S2");
  model().endpoint(other, u"EP9", LB_ENDPOINT_BRIDGE, 8599);
  other->bridgeEndpoint->localInstance = bridge;  // usable, but the instance is not among its own
  // With the instance in the UUID map the lookup succeeds, so the refusal has to come from the
  // check against the server's own instances. That is why the result is HQ_E_INVALID_ARG here and
  // not LB_E_INSTANCE_UPDATE.
  launched(bridge, 1);
  EXPECT_EQ(other->lbServerAddClient(&sink, nullptr, 0, bridge->uuid), HQ_E_INVALID_ARG);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_CLUSTER_NOT_FOUND),
            (std::vector<Logged>{{LOG_ERROR, u" EP1_!HT1_@h1"}}));
  // The pointer was only borrowed: bridge belongs to endpoint EP1 of the first server. It is taken
  // back before TearDown frees the model.
  other->bridgeEndpoint->localInstance = nullptr;
  EXPECT_EQ(bridge->currentClients, 0);
}

TEST_F(ClientAccountingTest, ReportsAreRefusedUnlessTheProcessorRuns) {
  launched(bridge, 1);
  processor.state = LB_STATE_STOPPING;
  EXPECT_EQ(server->lbServerAddClient(&sink, nullptr, 0, bridge->uuid), LB_E_STATE_STOPPING);
  EXPECT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), LB_E_STATE_STOPPING);
  EXPECT_EQ(server->lbServerClientDisconnect(&sink, bridge->uuid), LB_E_STATE_STOPPING);
  EXPECT_EQ(messages(runtimeLogger, LB_E_STATE_STOPPING).size(), 3u);
  // A process end that had been let through would have left this instance idle, so an unchanged
  // state shows that the refusal came before any of the work.
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_RUNNING));
}

// A queue-polling cluster's sessions leave on its stop messages after the begin-stop: their ends
// still reach the algorithm then (as its count of sessions), until the stop proper holds the state
// lock. Any other cluster's ends are refused once the processor stops, as before.
TEST_F(ClientAccountingTest, AQueueSessionsEndCountsWhileTheProcessorStops) {
  // The result column drives the other expectations too: HQ_OK means the end was counted, and any
  // other status means that nothing may have changed.
  struct Row {
    const char* name;
    const char16_t* classId;
    bool stopProper;
    Status result;
  } const rows[] = {
      {"a session after the begin-stop", u"MQPollingServer", false, HQ_OK},
      {"a session during the teardown", u"MQPollingServer", true, LB_E_STATE_STOPPED},
      {"another cluster's server", u"", false, LB_E_STATE_STOPPING},
  };
  processor.state = LB_STATE_STOPPING;
  uint8_t n = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The definition holds a plain pointer and a separate length, so both are set together. The
    // cast lets it point at a literal, which must not be written through.
    definition->classId = const_cast<char16_t*>(row.classId);
    definition->classIdLength = std::char_traits<char16_t>::length(row.classId);
    LbConnInst* session = process(bridge, n++);
    uint8_t uuid[16];
    // The UUID is copied first because a successful end takes the process instance out of its
    // parent and frees it, after which session->uuid must not be read.
    std::copy(session->uuid, session->uuid + 16, uuid);
    cluster->runningServers.init(1);
    algorithm.told.clear();
    if (row.stopProper) {
      ASSERT_EQ(processor.stateLock->hqLockAcquire(1, 1), HQ_OK);
    }
    // This has to be an EXPECT: an ASSERT that failed would leave the test with the state lock
    // still held.
    EXPECT_EQ(server->lbServerClientDisconnect(&sink, uuid), row.result);
    if (row.stopProper) processor.stateLock->hqLockRelease();
    bool counted = row.result == HQ_OK;
    // The session is a process instance, so the algorithm is told of its parent, bridge, and not
    // of the session itself.
    EXPECT_EQ(algorithm.told, (counted ? std::vector<Recorded>{{bridge, LB_OP_CLEAR}} : std::vector<Recorded>{}));
    EXPECT_EQ(registered(uuid), !counted);
    EXPECT_EQ(cluster->runningServers.get(), counted ? 0 : 1);
    // A refused end leaves the session registered, so the test takes the entry out itself before
    // the next row.
    if (!counted) lbUuidMapRemove(&processor, uuid);
  }
}

// A client in: pending becomes current, the oldest deadline goes (MultiBridge and pooled only).
struct InRow {
  // The pending value seeds both the instance and its machine. The cluster's own pending count
  // starts at 1 in each row, so clusterPending tells whether the report lowered it.
  uint32_t kind;
  bool pooled;
  int32_t pending;
  uint32_t stampsLeft;
  int64_t clusterPending;
};

TEST_F(ClientAccountingTest, AClientInEndsItsPendingPlace) {
  // In all four rows two deadlines become one, the plain Bridge row included. The last row has
  // nothing pending on the instance: its count stays at 0 and the cluster's stays at 1, yet a
  // deadline still goes and the client is counted as current.
  const InRow rows[] = {
      {LB_ENDPOINT_MULTIBRIDGE, false, 1, 1, 0},
      {LB_ENDPOINT_BRIDGE, false, 1, 1, 0},
      {LB_ENDPOINT_BRIDGE, true, 1, 1, 0},
      {LB_ENDPOINT_MULTIBRIDGE, false, 0, 1, 1},
  };
  uint8_t n = 1;
  for (const InRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "kind " << row.kind << " pooled " << row.pooled << " pending " << row.pending);
    definition->pooled = row.pooled;
    LbConnInst* instance = row.kind == LB_ENDPOINT_BRIDGE ? bridge : multiBridge();
    // Both instances are used twice, so the running number gives each row its own UUID and no key
    // is inserted a second time.
    launched(instance, n++);
    instance->currentClients = instance->totalClients = 0;
    instance->pendingClients = row.pending;
    // The machine and the cluster are shared by both instances and keep what earlier rows counted,
    // so they are set again for each row.
    machine->pendingClients = row.pending;
    machine->currentClients = machine->totalClients = 0;
    cluster->pendingClients.init(1);
    cluster->connectedClients.init();
    cluster->successfulClients.init();
    // The array comes from the test's pool and hangs on the instance. The older deadline, 7, is
    // put second, but only the number of deadlines left is checked, not which one went.
    instance->pendingStamps = static_cast<uint64_t*>(pool.hqPoolAlloc(sizeof(uint64_t) * 2, 0));
    instance->pendingStamps[0] = 9;
    instance->pendingStamps[1] = 7;
    instance->pendingStampCount = 2;
    algorithm.told.clear();

    // A client with no name: never taken for one load balancing did not send.
    ASSERT_EQ(server->lbServerAddClient(&sink, nullptr, 0, instance->uuid), HQ_OK);
    EXPECT_EQ(instance->currentClients, 1);
    EXPECT_EQ(instance->totalClients, 1);
    EXPECT_EQ(instance->pendingClients, 0);
    EXPECT_EQ(machine->currentClients, 1);
    EXPECT_EQ(machine->totalClients, 1);
    EXPECT_EQ(machine->pendingClients, 0);
    EXPECT_EQ(instance->pendingStampCount, row.stampsLeft);
    EXPECT_EQ(cluster->pendingClients.get(), row.clusterPending);
    EXPECT_EQ(cluster->connectedClients.get(), 1);
    EXPECT_EQ(cluster->successfulClients.get(), 1);
    EXPECT_EQ(algorithm.told, (std::vector<Recorded>{{instance, LB_OP_CLIENTADDED}}));
    // What is left of the array is given back, and pointer and count are cleared together, so the
    // next row starts without a stale deadline.
    if (instance->pendingStamps) pool.hqPoolFree(instance->pendingStamps);
    instance->pendingStamps = nullptr;
    instance->pendingStampCount = 0;
  }
  // The last row used the MultiBridge instance, hence port 8592 from endpoint EP2 and not the
  // Bridge endpoint's 8591.
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_CLIENT_ADDED).back(), (Logged{LOG_DEBUG, u" Cluster One LS1 h1 8592"}));
}

TEST_F(ClientAccountingTest, AChildPeerCountsNoSuccessfulClient) {
  LbPeer* parent = model().peer(cluster, model().machine(u"h2"), model().host(u"HT2", u"Hatcher 2", machine, 8562));
  launched(bridge, 1);
  cluster->parentPeer = parent;
  // The report is counted; telling the parent fails until the peer messages exist.
  server->lbServerAddClient(&sink, nullptr, 0, bridge->uuid);
  // The parent is set for this one report only. The client still counts as connected, while the
  // count of successful clients stays at 0.
  cluster->parentPeer = nullptr;
  EXPECT_EQ(cluster->connectedClients.get(), 1);
  EXPECT_EQ(cluster->successfulClients.get(), 0);
}

TEST_F(ClientAccountingTest, AMultiBridgeClientNobodySentIsIgnoredInAndOut) {
  LbConnInst* instance = multiBridge();
  launched(instance, 1);
  ASSERT_EQ(server->lbServerAddClient(&sink, u"client-a", 8, instance->uuid), HQ_OK);
  ASSERT_EQ(server->lbServerAddClient(&sink, u"client-a", 8, instance->uuid), HQ_OK);
  // The same name reported twice makes two records, not one. Each later removal can then be
  // matched with one earlier arrival.
  EXPECT_EQ(instance->ignoredClients->count(), 2u);
  EXPECT_EQ(instance->currentClients, 0);
  EXPECT_EQ(cluster->connectedClients.get(), 0);

  // Out: one record per report, matched without regard to case.
  ASSERT_EQ(server->lbServerRemoveClient(&sink, u"CLIENT-A", 8, instance->uuid), HQ_OK);
  EXPECT_EQ(instance->ignoredClients->count(), 1u);
  EXPECT_TRUE(algorithm.told.empty());

  // A client that has no record is counted as placed, whatever its name.
  instance->currentClients = 1;
  cluster->connectedClients.init(1);
  // The record of client-a is still there, so this shows that the match goes by name: client-b
  // finds no record, and the placed counts fall from 1 to 0 instead.
  ASSERT_EQ(server->lbServerRemoveClient(&sink, u"client-b", 8, instance->uuid), HQ_OK);
  EXPECT_EQ(instance->ignoredClients->count(), 1u);
  EXPECT_EQ(instance->currentClients, 0);
  EXPECT_EQ(cluster->connectedClients.get(), 0);
  EXPECT_EQ(algorithm.told, (std::vector<Recorded>{{instance, LB_OP_CLIENTREMOVED}}));
}

TEST_F(ClientAccountingTest, AnIgnoredClientThatCannotBeRecordedIsNoMemory) {
  LbConnInst* instance = multiBridge();
  launched(instance, 1);
  // The failure is armed after multiBridge() and launched() have made their own allocations, so
  // that it hits the report and not the setup.
  pool.failAllocation(1);
  EXPECT_EQ(server->lbServerAddClient(&sink, u"client-a", 8, instance->uuid), HQ_E_NOMEM);
  // The failed report leaves no half-made record behind.
  EXPECT_EQ(instance->ignoredClients->count(), 0u);
  // The instance lock was let go.
  EXPECT_EQ(server->lbServerAddClient(&sink, nullptr, 0, instance->uuid), HQ_OK);
}

// A client out: what falls and who is told.
struct OutRow {
  // The current value seeds the instance and the machine, while connected seeds the cluster alone,
  // so a row can let the two disagree. The told column holds codes only; the loop pairs each with
  // bridge.
  const char* name;
  int32_t current;
  uint32_t state;
  int64_t connected;
  int32_t currentAfter;
  int64_t connectedAfter;
  std::vector<uint32_t> told;
};

TEST_F(ClientAccountingTest, AClientOutLowersWhatWasCounted) {
  // In the third row the instance has no client but the cluster counts one: the cluster falls from
  // 1 to 0 and the algorithm hears nothing. The fourth row shows that neither count goes below 0.
  const OutRow rows[] = {
      {"one of two", 2, LB_INST_RUNNING, 2, 1, 1, {LB_OP_CLIENTREMOVED}},
      {"the stopping instance's algorithm hears of a removal", 1, LB_INST_STOPPING, 1, 0, 0, {LB_OP_CLIENTREMOVED}},
      {"none left", 0, LB_INST_RUNNING, 1, 0, 0, {}},
      {"none left and none connected", 0, LB_INST_RUNNING, 0, 0, 0, {}},
  };
  // Registering once is enough for all rows, because a client out leaves the instance in the UUID
  // map.
  launched(bridge, 1);
  for (const OutRow& row : rows) {
    SCOPED_TRACE(row.name);
    bridge->currentClients = row.current;
    bridge->state = row.state;
    machine->currentClients = row.current;
    cluster->connectedClients.init(row.connected);
    algorithm.told.clear();
    ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
    EXPECT_EQ(bridge->currentClients, row.currentAfter);
    EXPECT_EQ(machine->currentClients, row.currentAfter);
    EXPECT_EQ(cluster->connectedClients.get(), row.connectedAfter);
    std::vector<Recorded> told;
    for (uint32_t code : row.told) told.push_back({bridge, code});
    EXPECT_EQ(algorithm.told, told);
  }
}

TEST_F(ClientAccountingTest, TheLastClientOutStartsTheIdleTime) {
  launched(bridge, 1);
  // With 0xFFFFFFFF the last client out sets no deadline and wakes no timer. With 60000 the
  // deadline is the time of the report plus 60000 ms, and the event is posted so that the timer
  // can take the new deadline into account.
  for (uint32_t idle : {0xFFFFFFFFu, 60000u}) {
    server->idleTimeoutMs = idle;
    bridge->currentClients = 1;
    bridge->idleDeadline = 0;
    // The event is reset in each pass, so a post seen below can only come from this pass's report.
    processor.timerWakeEvent->hqEventReset();
    // The clock is read before and after the report, since the exact moment inside the call is not
    // known. The deadline must lie between the two readings, each plus the idle time.
    uint64_t before = lbNowMs();
    ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
    if (idle == 0xFFFFFFFFu) {
      EXPECT_EQ(bridge->idleDeadline, 0u);
      EXPECT_FALSE(processor.timerWakeEvent->isPosted());
    } else {
      EXPECT_GE(bridge->idleDeadline, before + idle);
      EXPECT_LE(bridge->idleDeadline, lbNowMs() + idle);
      EXPECT_TRUE(processor.timerWakeEvent->isPosted());
    }
  }
}

TEST_F(ClientAccountingTest, TheLastClientOfAnAbandonedProcessAsksForItsStop) {
  launched(bridge, 1);
  bridge->abandoned.init(1);
  bridge->currentClients = 2;
  // The machine gets 5 and not 2, a number that has nothing to do with the instance's clients, so
  // a wrong decrement would be seen.
  machine->currentClients = 5;
  cluster->connectedClients.init(2);
  ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
  EXPECT_EQ(bridge->currentClients, 1);
  // One client is still there after the first report (2 becomes 1), so no stop is asked for and
  // the timer is left alone.
  EXPECT_EQ(bridge->stopRequested, 0);
  EXPECT_FALSE(processor.timerWakeEvent->isPosted());

  uint64_t before = lbNowMs();
  ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
  EXPECT_EQ(bridge->currentClients, 0);
  EXPECT_EQ(bridge->stopRequested, 1);
  // The stop is due 2000 ms after the last client has left, again checked between two clock
  // readings.
  EXPECT_GE(bridge->idleDeadline, before + 2000);
  EXPECT_LE(bridge->idleDeadline, lbNowMs() + 2000);
  EXPECT_TRUE(processor.timerWakeEvent->isPosted());
  // The abandoned process's clients were never the machine's, nor the algorithm's.
  EXPECT_EQ(machine->currentClients, 5);
  EXPECT_EQ(cluster->connectedClients.get(), 0);
  EXPECT_TRUE(algorithm.told.empty());
}

TEST_F(ClientAccountingTest, AClientOutAfterTheServersPeerLeftIsSkippedOnce) {
  launched(bridge, 1);
  bridge->currentClients = 2;
  // The mark is used up by a single report: the count stays at 2 after the first client out and
  // falls to 1 after the second.
  server->skipNextClientOut.init(1);
  ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
  EXPECT_EQ(bridge->currentClients, 2);
  ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
  EXPECT_EQ(bridge->currentClients, 1);
}

TEST_F(ClientAccountingTest, APerClientLaunchCountsItsClientAtTheProcessEnd) {
  launched(bridge, 1);
  server->definition->perClientLaunch = 1;
  bridge->currentClients = 1;
  ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
  // The count stays at 1 here because the end of the process lowers it instead; the row "a launch
  // per client" of the Bridge end test shows that half.
  EXPECT_EQ(bridge->currentClients, 1);
  EXPECT_TRUE(algorithm.told.empty());
}

TEST_F(ClientAccountingTest, AProcessInstancesClientIsItsParentsToo) {
  LbConnInst* child = process(bridge, 2);
  // The pending place is held by the parent and the machine, and the child has none. The report
  // names the child's UUID, yet the parent's and the machine's counts are the ones that fall.
  bridge->pendingClients = 1;
  machine->pendingClients = 1;
  ASSERT_EQ(server->lbServerAddClient(&sink, nullptr, 0, child->uuid), HQ_OK);
  EXPECT_EQ(child->currentClients, 1);
  EXPECT_EQ(bridge->currentClients, 1);
  EXPECT_EQ(bridge->totalClients, 1);
  EXPECT_EQ(bridge->pendingClients, 0);
  EXPECT_EQ(machine->pendingClients, 0);
  // The algorithm knows the instances it balances, not the processes under them.
  EXPECT_EQ(algorithm.told, (std::vector<Recorded>{{bridge, LB_OP_CLIENTADDED}}));

  ASSERT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, child->uuid), HQ_OK);
  EXPECT_EQ(child->currentClients, 0);
  EXPECT_EQ(bridge->currentClients, 0);
  EXPECT_EQ(machine->currentClients, 0);
}

// The end of a Bridge server's process.
struct BridgeEndRow {
  // The current value seeds the instance, the machine and the cluster's connected clients alike,
  // so all three must fall by the same one client.
  const char* name;
  int32_t current;
  uint8_t perClientLaunch;
  const char16_t* classId;
  uint32_t stateAfter;
  std::vector<uint32_t> told;
  bool stillRegistered;
};

TEST_F(ClientAccountingTest, TheEndOfABridgeProcessGivesBackItsInstance) {
  // One client of two leaves the instance running and registered; otherwise it goes idle and
  // leaves the map. A launch per client is told as a removal and not as a clear, unless the class
  // is the queue-polling one. That class name is matched without regard to case: it is in lower
  // case here and in mixed case in the stopping test.
  const BridgeEndRow rows[] = {
      {"a client stays", 2, 0, u"", LB_INST_RUNNING, {LB_OP_CLIENTREMOVED}, true},
      {"the last client", 1, 0, u"", LB_INST_IDLE, {LB_OP_CLEAR}, false},
      {"a launch per client", 1, 1, u"", LB_INST_IDLE, {LB_OP_CLIENTREMOVED}, false},
      {"a queue-polling server", 1, 1, u"mqpollingserver", LB_INST_IDLE, {LB_OP_CLEAR}, false},
      {"no client", 0, 0, u"", LB_INST_IDLE, {LB_OP_CLEAR}, false},
  };
  uint8_t n = 1;
  for (const BridgeEndRow& row : rows) {
    SCOPED_TRACE(row.name);
    launched(bridge, n++);
    // Most rows leave the instance idle, so the running state is put back before each one.
    bridge->state = LB_INST_RUNNING;
    bridge->currentClients = row.current;
    machine->currentClients = row.current;
    server->definition->perClientLaunch = row.perClientLaunch;
    definition->classId = const_cast<char16_t*>(row.classId);
    definition->classIdLength = std::char_traits<char16_t>::length(row.classId);
    cluster->connectedClients.init(row.current);
    cluster->runningServers.init(1);
    cluster->runningServersLocal.init(1);
    algorithm.told.clear();
    ASSERT_EQ(server->lbServerClientDisconnect(&sink, bridge->uuid), HQ_OK);
    EXPECT_EQ(bridge->state, row.stateAfter);
    // One client goes with the process, but never below 0: 2 becomes 1, 1 becomes 0, and 0 stays
    // 0.
    EXPECT_EQ(bridge->currentClients, std::max(row.current - 1, 0));
    EXPECT_EQ(machine->currentClients, bridge->currentClients);
    EXPECT_EQ(cluster->connectedClients.get(), bridge->currentClients);
    // The process is gone whatever happens to the instance, so the running counts fall even in the
    // row where a client stays.
    EXPECT_EQ(cluster->runningServers.get(), 0);
    EXPECT_EQ(cluster->runningServersLocal.get(), 0);
    // The UUID can still be read from the instance, because a Bridge instance outlives its
    // process; a process instance does not.
    EXPECT_EQ(registered(bridge->uuid), row.stillRegistered);
    std::vector<Recorded> told;
    for (uint32_t code : row.told) told.push_back({bridge, code});
    EXPECT_EQ(algorithm.told, told);
    if (row.stillRegistered) lbUuidMapRemove(&processor, bridge->uuid);
  }
}

TEST_F(ClientAccountingTest, TheEndOfAFailedBridgeInstanceOnlyLowersTheRunningCounts) {
  launched(bridge, 1);
  bridge->state = LB_INST_FAILED;
  bridge->currentClients = 1;
  cluster->connectedClients.init(1);
  cluster->runningServers.init(2);
  cluster->runningServersLocal.init(0);
  ASSERT_EQ(server->lbServerClientDisconnect(&sink, bridge->uuid), HQ_OK);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_FAILED));
  // A failed instance keeps its client count, and the cluster keeps its connected client. Only the
  // cluster's running servers fall, from 2 to 1.
  EXPECT_EQ(bridge->currentClients, 1);
  EXPECT_EQ(cluster->connectedClients.get(), 1);
  EXPECT_TRUE(algorithm.told.empty());
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_EQ(cluster->runningServersLocal.get(), 0);  // never below 0
}

TEST_F(ClientAccountingTest, TheEndOfAMultiBridgeProcessClearsItsInstance) {
  LbConnInst* instance = multiBridge();
  // Both passes expect the same counts. They differ in what the algorithm is told: LB_OP_CLEAR for
  // an ordinary process, LB_OP_PROCESSENDED for an abandoned one, whose mark is cleared as well.
  for (int64_t abandoned : {0, 1}) {
    SCOPED_TRACE(abandoned);
    launched(instance, uint8_t(abandoned + 1));
    instance->abandoned.init(abandoned);
    instance->currentClients = 3;
    instance->pendingClients = 1;
    machine->currentClients = 3;
    machine->pendingClients = 1;
    // The cluster gets one connected client more than the instance has. The end must take off the
    // instance's three and leave the other: 4 - 3 = 1.
    cluster->connectedClients.init(4);
    cluster->pendingClients.init(1);
    algorithm.told.clear();
    ASSERT_EQ(server->lbServerClientDisconnect(&sink, instance->uuid), HQ_OK);
    EXPECT_EQ(instance->state, uint32_t(LB_INST_IDLE));
    EXPECT_EQ(instance->currentClients, 0);
    EXPECT_EQ(instance->pendingClients, 0);
    EXPECT_EQ(instance->abandoned.get(), 0);
    EXPECT_EQ(machine->currentClients, 0);
    EXPECT_EQ(cluster->connectedClients.get(), 1);
    EXPECT_EQ(cluster->pendingClients.get(), 0);
    EXPECT_FALSE(registered(instance->uuid));
    EXPECT_EQ(algorithm.told,
              (std::vector<Recorded>{{instance, abandoned ? uint32_t(LB_OP_PROCESSENDED) : LB_OP_CLEAR}}));
  }
}

TEST_F(ClientAccountingTest, TheEndOfAProcessInstanceTakesItOutOfItsParent) {
  LbConnInst* first = process(bridge, 2);
  process(bridge, 3);
  uint8_t uuid[16];
  std::copy(first->uuid, first->uuid + 16, uuid);
  first->currentClients = 1;
  bridge->currentClients = 1;
  cluster->runningServers.init(2);
  cluster->runningServersLocal.init(2);
  // Taken after all the setup, so that a lower number after the report means the process
  // instance's memory was given back.
  size_t live = pool.live();

  ASSERT_EQ(server->lbServerClientDisconnect(&sink, uuid), HQ_OK);
  // The algorithm is told that the parent is clear although another process still runs under it
  // and the parent stays in the running state.
  EXPECT_EQ(algorithm.told, (std::vector<Recorded>{{bridge, LB_OP_CLEAR}}));
  EXPECT_FALSE(registered(uuid));
  EXPECT_EQ(bridge->processInstances->count(), 1u);
  EXPECT_EQ(bridge->processCount.get(), 1);
  EXPECT_EQ(bridge->currentClients, 0);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_EQ(cluster->runningServersLocal.get(), 1);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_RUNNING));
  EXPECT_LT(pool.live(), live);

  // The parent of the last process is idle again.
  LbConnInst* second = static_cast<LbConnInst*>(bridge->processInstances->hqMapFirst(nullptr)->value);
  // The buffer is used again for the second process, whose UUID also has to outlast its instance.
  std::copy(second->uuid, second->uuid + 16, uuid);
  ASSERT_EQ(server->lbServerClientDisconnect(&sink, uuid), HQ_OK);
  EXPECT_EQ(bridge->processInstances->count(), 0u);
  EXPECT_EQ(bridge->state, uint32_t(LB_INST_IDLE));
  EXPECT_EQ(cluster->runningServers.get(), 0);
}

// A process that ends before the clients sent to it arrive: they never will, and no expiry lets
// them go in a grid-launched pool, so the counts that rose for them fall with the process (a
// parent left counting them would pass over its free processes for good).
TEST_F(ClientAccountingTest, TheEndOfAProcessLetsGoOfTheClientsStillPendingOnIt) {
  for (bool pooled : {true, false}) {
    SCOPED_TRACE(pooled ? "pooled" : "not pooled");
    definition->pooled = pooled;
    LbConnInst* child = process(bridge, pooled ? 2 : 3);
    // Two of the three pending clients belong to this process. The parent, the machine and the
    // cluster must each fall by exactly two, from 3 to 1, and keep the one that waits elsewhere.
    child->pendingClients = 2;
    bridge->pendingClients = 3;  // one more, pending on another process
    machine->pendingClients = 3;
    cluster->pendingClients.init(3);
    if (pooled) {  // a pool's hand-outs carry their expiry
      // The array hangs on the child, and the test does not free it, because the child is gone
      // once the report returns.
      child->pendingStamps = static_cast<uint64_t*>(pool.hqPoolAlloc(sizeof(uint64_t) * 2, 0));
      child->pendingStamps[0] = 9;
      child->pendingStamps[1] = 7;
      child->pendingStampCount = 2;
    }
    cluster->runningServers.init(1);
    cluster->runningServersLocal.init(1);
    uint8_t uuid[16];
    std::copy(child->uuid, child->uuid + 16, uuid);

    ASSERT_EQ(server->lbServerClientDisconnect(&sink, uuid), HQ_OK);
    EXPECT_EQ(bridge->processInstances->count(), 0u);
    EXPECT_EQ(bridge->pendingClients, 1);
    EXPECT_EQ(machine->pendingClients, 1);
    EXPECT_EQ(cluster->pendingClients.get(), 1);
  }
}

TEST_F(ClientAccountingTest, ClientsInAndOutOnManyThreadsLeaveTheCountsWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  LbConnInst* instance = multiBridge();
  launched(bridge, 1);
  launched(instance, 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(server->lbServerAddClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
        // A MultiBridge server's own client, in and out under the same name.
        const char16_t name[] = {char16_t(u'a' + t)};
        EXPECT_EQ(server->lbServerAddClient(&sink, name, 1, instance->uuid), HQ_OK);
        // The arrival has to come before the removal in the same thread: a name without a record
        // would be counted as a placed client going out. Each thread has its own letter, so none
        // takes another's record.
        EXPECT_EQ(server->lbServerRemoveClient(&sink, name, 1, instance->uuid), HQ_OK);
        EXPECT_EQ(server->lbServerRemoveClient(&sink, nullptr, 0, bridge->uuid), HQ_OK);
      }
    });
  }
  // The counts below are plain fields read without a lock, so all threads must have ended first.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bridge->currentClients, 0);
  // Four threads with 200 rounds each give 800 arrivals. The total never falls, so a lost update
  // would show here even if the current count came back to 0.
  EXPECT_EQ(bridge->totalClients, kThreads * kRounds);
  EXPECT_EQ(machine->currentClients, 0);
  EXPECT_EQ(machine->totalClients, kThreads * kRounds);
  EXPECT_EQ(instance->currentClients, 0);
  EXPECT_EQ(instance->ignoredClients->count(), 0u);
  EXPECT_EQ(cluster->connectedClients.get(), 0);
  // Only the Bridge clients count as successful. The named MultiBridge clients were ignored,
  // otherwise this would be 1600.
  EXPECT_EQ(cluster->successfulClients.get(), kThreads * kRounds);
}

}  // namespace
}  // namespace hq::testing
