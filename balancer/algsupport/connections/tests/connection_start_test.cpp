// Starting and stopping an instance's server through the core: what each launch result leaves,
// the states that launch nothing, the siblings of a server that ended, and process instances.
#include <gtest/gtest.h>

#include "balancer/algsupport/tests/connection_fixture.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/lb_opcodes.h"

namespace hq::testing {
namespace {

// How long after a failed start the next one is due, in milliseconds. The tests expect it both in
// an instance's retryAt and in the nextAttemptMs of a peer that has not joined.
constexpr uint64_t kRetryMs = 60000;
const Uuid kOldUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One launch: "launched" is what the core's callback answers, "result" what the start returns to
// its caller, "state" what the instance is left in, and "told" the opcode the algorithm is given.
struct LaunchRow {
  Status launched;
  Status result;
  uint32_t state;
  uint32_t told;
};

TEST_F(ConnectionTest, EachLaunchResultLeavesItsStateAndAnswer) {
  // The caller does not see every launch status as it is. A time-out becomes LB_E_NO_INSTANCE and
  // an ended server keeps its own status, while the retry request and the lack of memory both
  // become LB_E_LAUNCH_FAILED.
  const LaunchRow rows[] = {
      {HQ_OK, HQ_OK, LB_INST_RUNNING, LB_OP_STARTED},
      {HQ_E_TIMEOUT, LB_E_NO_INSTANCE, LB_INST_FAILED, LB_OP_STATUS},
      {LB_E_SERVER_ENDED, LB_E_SERVER_ENDED, LB_INST_FAILED, LB_OP_STATUS},
      {LB_E_RETRY_LAUNCH, LB_E_LAUNCH_FAILED, LB_INST_FAILED, LB_OP_STATUS},
      {HQ_E_NOMEM, LB_E_LAUNCH_FAILED, LB_INST_FAILED, LB_OP_STATUS},
  };
  for (const LaunchRow& row : rows) {
    SCOPED_TRACE(row.launched);
    // A failed row leaves the instance failed and with a retry time, and a failed instance is not
    // launched, so both are reset before each row.
    instance->state = LB_INST_IDLE;
    instance->retryAt = 0;
    callbacks.launches.clear();
    algorithm.told.clear();
    callbacks.launchResult = row.launched;
    int64_t running = cluster->runningServers.get();
    // The start reads the clock itself, so its time stamps can only be checked against a range:
    // not before this reading and not after the one taken when the call has returned.
    uint64_t before = lbNowMs();

    EXPECT_EQ(lbalgStartConnection(&processor, &sink, instance), row.result);

    uint64_t after = lbNowMs();
    EXPECT_EQ(instance->state, row.state);
    ASSERT_EQ(callbacks.launches.size(), 1u);
    const RecordingCallbacks::Launch& launch = callbacks.launches[0];
    EXPECT_EQ(launch.serverId, u"S1");
    EXPECT_EQ(launch.port, 8591u);
    EXPECT_EQ(launch.wait, 5000);
    EXPECT_EQ(launch.uuid, uuidOf(instance->uuid));
    // At the moment of the launch the state is already LB_INST_STARTING and the instance's lock is
    // free. The launch may wait for seconds, and holding the lock through it would block every
    // thread that needs the instance.
    EXPECT_TRUE(launch.instanceLockFree);
    EXPECT_EQ(launch.stateSeen, uint32_t(LB_INST_STARTING));
    EXPECT_EQ(algorithm.told, (std::vector<LbRecordingAlgorithm::Told>{{instance, row.told}}));
    bool ok = row.launched == HQ_OK;
    // The count is compared with its value before this row, since a server counted in an earlier
    // row stays counted.
    EXPECT_EQ(cluster->runningServers.get(), running + (ok ? 1 : 0));
    EXPECT_EQ(registered(instance->uuid), ok);
    if (ok) {
      EXPECT_GE(instance->startedAt, before);
      EXPECT_LE(instance->startedAt, after);
    } else {
      EXPECT_GE(instance->retryAt, before + kRetryMs);
      EXPECT_LE(instance->retryAt, after + kRetryMs);
    }
    // Only a successful start leaves an entry under its UUID. For the failed rows there is none,
    // and the removal does nothing.
    lbUuidMapRemove(&processor, instance->uuid);
  }
  // Four of the five rows fail, yet one message is expected for the whole table, so a failed start
  // does not by itself mean a logged launch failure.
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LAUNCH_FAILED).size(), 1u);
}

struct StateRow {
  uint32_t state;
  Status result;
  bool launches;
};

TEST_F(ConnectionTest, OnlyAnIdleOrClearedInstanceIsLaunchedAndARefusalKeepsItsUuid) {
  // An instance that is starting or running answers HQ_OK without a second launch, because its
  // server is already there or on its way. The failed, stopping and remote ones are refused, and
  // only the last two rows reach the core.
  const StateRow rows[] = {
      {LB_INST_STARTING, HQ_OK, false},         {LB_INST_RUNNING, HQ_OK, false},
      {LB_INST_FAILED, LB_E_LAUNCH_FAILED, false}, {LB_INST_STOPPING, LB_E_LAUNCH_FAILED, false},
      {LB_INST_REMOTE, LB_E_LAUNCH_FAILED, false}, {LB_INST_TO_CLEAR, HQ_OK, true},
      {LB_INST_IDLE, HQ_OK, true},
  };
  for (const StateRow& row : rows) {
    SCOPED_TRACE(row.state);
    instance->state = row.state;
    // A known UUID is set first, so that the checks below can tell whether the start replaced it.
    // A launch needs a new one; a start that launches nothing must keep the old one, which may
    // still name a process.
    std::memcpy(instance->uuid, kOldUuid.data(), 16);
    callbacks.launches.clear();
    Status status = lbalgStartConnection(&processor, &sink, instance);
    // A warning that the UUID is unique to this machine only still means one was made.
    EXPECT_TRUE(status == row.result || (row.result == HQ_OK && status == HQ_W_UUID));
    EXPECT_EQ(callbacks.launches.size(), row.launches ? 1u : 0u);
    if (row.launches) {
      EXPECT_EQ(instance->state, uint32_t(LB_INST_RUNNING));
      EXPECT_NE(uuidOf(instance->uuid), kOldUuid);
      lbUuidMapRemove(&processor, instance->uuid);
    } else {
      EXPECT_EQ(instance->state, row.state);
      EXPECT_EQ(uuidOf(instance->uuid), kOldUuid);
    }
  }
}

// A limit of 0 means none, and the launch gets -1 as its wait. The idle limit of 120000 ms is
// added to the time of the start, so the deadline is at least "before" plus 120000.
TEST_F(ConnectionTest, AStartWithoutAvailabilityLimitWaitsWithoutOneAndAnIdleLimitSetsTheDeadline) {
  server->availabilityTimeoutMs = 0;
  server->idleTimeoutMs = 120000;
  uint64_t before = lbNowMs();
  ASSERT_EQ(lbalgStartConnection(&processor, &sink, instance), HQ_OK);
  ASSERT_EQ(callbacks.launches.size(), 1u);
  EXPECT_EQ(callbacks.launches[0].wait, -1);
  EXPECT_GE(instance->idleDeadline, before + 120000);
  EXPECT_EQ(cluster->runningServersLocal.get(), 1);
  lbUuidMapRemove(&processor, instance->uuid);
}

TEST(LaunchWait, AClientsTimeLeftCutsTheLaunchWaitWhenShorter) {
  struct Row {
    uint32_t availabilityMs;
    uint64_t deadline;  // from now 1000000; 0: none
    int32_t wait;
  };
  const uint64_t now = 1000000;
  // The wait is the smaller of the limit and the time left: 60000 with 10000 left gives 10000, and
  // 5000 with 10000 left stays 5000. No limit with 10000 left gives 10000, as 0 does not count as
  // the smaller. A deadline reached or passed gives 1, never a negative number, since -1 would
  // mean waiting without end.
  for (const Row& row : {Row{5000, 0, 5000}, Row{0, 0, -1}, Row{60000, now + 10000, 10000},
                         Row{0, now + 10000, 10000}, Row{5000, now + 10000, 5000}, Row{5000, now, 1},
                         Row{5000, now - 50, 1}})
    EXPECT_EQ(lbalgLaunchWaitMs(row.availabilityMs, row.deadline, now), row.wait)
        << row.availabilityMs << " " << row.deadline;
}

TEST_F(ConnectionTest, AClientsStartWaitsNoLongerThanItsTimeLeftAndACutWaitFailsLikeATimeOut) {
  server->availabilityTimeoutMs = 60000;
  callbacks.launchResult = HQ_E_TIMEOUT;
  uint64_t before = lbNowMs();
  // The last argument is a point in time, not a duration: the client has 10000 ms left, less than
  // the server's limit of 60000.
  EXPECT_EQ(lbalgStartConnectionFor(&processor, &sink, instance, before + 10000), LB_E_NO_INSTANCE);
  ASSERT_EQ(callbacks.launches.size(), 1u);
  EXPECT_LE(callbacks.launches[0].wait, 10000);
  // Time passes between reading "before" and working out the wait, so the wait may be a little
  // under 10000; one second is allowed for a slow machine.
  EXPECT_GT(callbacks.launches[0].wait, 9000);
  EXPECT_EQ(instance->state, uint32_t(LB_INST_FAILED));
}

// Without callbacks a start still takes the failure path: the instance ends as failed and no entry
// stays in the UUID map. A stop has nobody to ask and says so with its own status.
TEST_F(ConnectionTest, WithoutTheCoreNothingIsLaunchedAndTheInstanceFails) {
  processor.hatcherCallbacks = nullptr;
  EXPECT_EQ(lbalgStartConnection(&processor, &sink, instance), LB_E_LAUNCH_FAILED);
  EXPECT_EQ(instance->state, uint32_t(LB_INST_FAILED));
  EXPECT_FALSE(registered(instance->uuid));
  EXPECT_EQ(lbalgShutdownConnection(&processor, instance), HQ_E_NOT_SUPPORTED);
}

// Three more instances of the same endpoint sit on hosts of their own, one in each state to tell
// apart. The instance of server S2 shares a peer with the idle one, which shows that the failure
// follows the server and not the peer.
TEST_F(ConnectionTest, AServerThatEndedFailsItsOtherInstancesThatAreNeitherRunningNorRemote) {
  LbMachine* h2 = model().machine(u"h2");
  LbHost* host2 = model().host(u"HT2", u"Hatcher 2", h2, 8562);
  LbPeer* peer2 = model().peer(cluster, h2, host2);
  LbHost* host3 = model().host(u"HT3", u"Hatcher 3", h2, 8563);
  LbPeer* peer3 = model().peer(cluster, h2, host3);
  LbHost* host4 = model().host(u"HT4", u"Hatcher 4", h2, 8564);
  LbPeer* peer4 = model().peer(cluster, h2, host4);
  LbConnInst* idle = model().instance(endpoint, peer2, LB_INST_IDLE);
  LbConnInst* running = model().instance(endpoint, peer3, LB_INST_RUNNING);
  LbConnInst* remote = model().instance(endpoint, peer4, LB_INST_REMOTE);
  LbServer* other = model().server(cluster, u"S2", host);
  LbConnInst* otherIdle =
      model().instance(model().endpoint(other, u"EP2", LB_ENDPOINT_BRIDGE, 8592), peer2, LB_INST_IDLE);
  callbacks.launchResult = LB_E_SERVER_ENDED;

  EXPECT_EQ(lbalgStartConnection(&processor, &sink, instance), LB_E_SERVER_ENDED);
  EXPECT_EQ(idle->state, uint32_t(LB_INST_FAILED));
  // The sibling gets the very retry time of the instance whose launch failed, not one worked out
  // anew.
  EXPECT_EQ(idle->retryAt, instance->retryAt);
  EXPECT_EQ(running->state, uint32_t(LB_INST_RUNNING));
  EXPECT_EQ(remote->state, uint32_t(LB_INST_REMOTE));
  EXPECT_EQ(otherIdle->state, uint32_t(LB_INST_IDLE));
}

// With the prestart flag the start files a new process instance under the given one and launches
// that. The parent therefore stays idle, and a second call launches again instead of finding a
// server already running.
TEST_F(ConnectionTest, EachPrestartAddsOneRunningProcessInstanceAndLeavesItsParentAlone) {
  algorithm.flags = LBALG_PRESTART;
  withProcessList(instance);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(lbalgStartConnection(&processor, &sink, instance), HQ_OK);
    EXPECT_EQ(instance->processCount.get(), round);
  }
  EXPECT_EQ(instance->state, uint32_t(LB_INST_IDLE));
  EXPECT_EQ(cluster->runningServers.get(), 2);
  ASSERT_EQ(callbacks.launches.size(), 2u);
  EXPECT_NE(callbacks.launches[0].uuid, callbacks.launches[1].uuid);
  for (const RecordingCallbacks::Launch& launch : callbacks.launches) {
    MapNode* node = lbUuidMapFind(&processor, launch.uuid.data());
    ASSERT_NE(node, nullptr);
    LbConnInst* process = lbUuidMapInstance(&processor, server, node);
    // The find holds the entry's value, so every node found needs one unhold, done here before any
    // assertion can leave the test.
    lbUuidMapUnhold(&processor, node);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->parent, instance);
    EXPECT_EQ(process->state, uint32_t(LB_INST_RUNNING));
    EXPECT_EQ(uuidOf(process->uuid), launch.uuid);
    std::u16string id = textOf(process->id);
    // The last 36 characters are the UUID's text; what precedes them must be the parent's id and
    // "_#".
    EXPECT_EQ(id.substr(0, id.size() - 36), textOf(instance->id) + u"_#");
  }
}

// The core's answer is returned as it is, here an error, and the process is named to the core by
// the instance's UUID.
TEST_F(ConnectionTest, AStopAsksTheCoreToStopTheInstancesProcess) {
  std::memcpy(instance->uuid, kOldUuid.data(), 16);
  callbacks.stopResult = HQ_E_INVALID_ARG;
  EXPECT_EQ(lbalgShutdownConnection(&processor, instance), HQ_E_INVALID_ARG);
  ASSERT_EQ(callbacks.stops.size(), 1u);
  EXPECT_EQ(callbacks.stops[0], std::make_pair(uint8_t(1), kOldUuid));
}

TEST_F(ConnectionTest, AnInstanceOfAPeerThatHasNotJoinedIsNotStartedAndThePeerIsLookedAtLater) {
  LbMachine* h2 = model().machine(u"h2");
  LbHost* host2 = model().host(u"HT2", u"Hatcher 2", h2, 8562);
  LbPeer* remotePeer = model().peer(cluster, h2, host2);
  LbConnInst* remote = model().instance(endpoint, remotePeer, LB_INST_IDLE);
  uint64_t before = lbNowMs();
  EXPECT_EQ(lbalgStartConnection(&processor, &sink, remote), LB_E_LAUNCH_FAILED);
  EXPECT_TRUE(callbacks.launches.empty());
  // The instance stays idle rather than failed, so it can still be launched later. It is the peer
  // that is put off, by at least kRetryMs.
  EXPECT_EQ(remote->state, uint32_t(LB_INST_IDLE));
  EXPECT_GE(remotePeer->nextAttemptMs, before + kRetryMs);
}

}  // namespace
}  // namespace hq::testing
