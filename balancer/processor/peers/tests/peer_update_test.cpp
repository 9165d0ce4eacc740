// The opcodes of the peer messages as the parent applies them to a child's instance: for each
// (opcode, state before) the changes of the instance's, its machine's and the cluster's counts,
// the work queued and what the algorithm is told.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_clock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/tests/peer_update_fixture.h"

namespace hq::testing {
namespace {

// Applies peer messages to a model cluster and checks what each one leaves behind. A test builds a
// Sent from an opcode and an instance id, adding data, a UUID or a state where needed, and passes
// it to apply(). It then compares the counts of the instance, its machine and the cluster, which
// have to move together. The queued work and the algorithm's notices collect between calls, so
// takeWork() and told() are read to check them and to empty them before the next message. A table
// covers the plain opcodes; the later tests cover processes, refusals, renames, concurrency and
// local deadlines.
struct Counts {
  int32_t current = 0;
  int32_t pending = 0;
  int32_t total = 0;
  bool operator==(const Counts&) const = default;
};

// Found by argument-dependent lookup when an EXPECT_EQ fails, so the three counts are printed by
// value in the order current, pending, total.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{" << c.current << ", " << c.pending << ", " << c.total << "}";
}

// The cluster's side of the same change. Its order differs from Counts: running servers come first
// and connected clients stand third, so a Counts change of {2, 1, 5} goes with Cells of {0, 1, 2,
// 0} when no server starts.
struct Cells {
  int64_t running = 0;
  int64_t pending = 0;
  int64_t connected = 0;
  int64_t successful = 0;
  bool operator==(const Cells&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cells& c) {
  return out << "{running " << c.running << ", pending " << c.pending << ", connected " << c.connected
             << ", successful " << c.successful << "}";
}

// Upper case on purpose: the process test ends the same process with the lower-case spelling,
// which must match.
constexpr char16_t kUuid[] = u"0A1B2C3D-0000-4000-8000-00000000000A";

// One message and its whole expected effect. The three change columns hold differences from
// `before`, not final values, so an empty {} means the message left those counts alone.
struct Row {
  const char* what;
  uint32_t opcode;
  uint32_t stateBefore;
  Counts before;        // the instance's counts, its machine's and the cluster's cells alike
  std::u16string data;  // the message's Data element
  uint32_t stateAfter;
  Counts instance;  // changes
  Counts machine;   // changes
  Cells cells;      // changes
  // Compared in order as well as in content: {R, C} demands the retry item ahead of the recount.
  std::vector<uint32_t> queued;
  uint32_t toldCode;
  // Borrowed, not owned: it points at a state declared ahead of the table in the same test. It
  // stays null except in the opcode 3 rows, which carry a state.
  const PeerInstanceState* init = nullptr;
};

TEST_F(PeerUpdateTest, EachOpcodeChangesTheCountsItNames) {
  // Expected first in each row, even where the opcode changes nothing, because hearing from a peer
  // puts off the next contact with it.
  const uint32_t R = LB_WORK_RETRY_PEER;
  // An instance's state from its peer changes the cluster's capacity, recounted off the call.
  const uint32_t C = LB_WORK_RECOUNT;
  // Three different numbers, so that a mixed-up field would show. The state is used twice: from
  // zero counts it adds {2, 1, 5}, and onto an instance already at {2, 1, 5} it adds nothing,
  // which proves that the sent counts replace the old ones rather than being summed.
  PeerInstanceState failedState;
  failedState.state = LB_INST_FAILED;
  failedState.currentClients = 2;
  failedState.pendingClients = 1;
  failedState.totalClients = 5;
  // The counterpart to the failed state with the same 2 current clients. Here they also raise the
  // running servers by 2, one for each client, while the failed instance adds none.
  PeerInstanceState runningState;
  runningState.state = LB_INST_RUNNING;
  runningState.currentClients = 2;
  runningState.totalClients = 2;
  // Rows worth reading in pairs: opcode 4 takes a current client away but keeps the total, and
  // stops at 0; opcode 6 uses up a pending client if there is one and otherwise still counts the
  // arrival; opcode 10 sent twice adds a running server each time, while opcode 19 adds one only
  // when the instance was not running before.
  const Row rows[] = {
      {"1 assigns a client",
       1,
       LB_INST_RUNNING,
       {},
       {},
       LB_INST_RUNNING,
       {0, 1, 0},
       {0, 1, 0},
       {0, 1, 0, 0},
       {R},
       1},
      {"2 changes nothing", 2, LB_INST_RUNNING, {1, 1, 1}, {}, LB_INST_RUNNING, {}, {}, {}, {R}, 2},
      {"3 copies a failed state",
       3,
       LB_INST_REMOTE,
       {},
       {},
       LB_INST_FAILED,
       {2, 1, 5},
       {2, 1, 5},
       {0, 1, 2, 0},
       {R, C},
       3,
       &failedState},
      {"3 sent again counts once",
       3,
       LB_INST_FAILED,
       {2, 1, 5},
       {},
       LB_INST_FAILED,
       {},
       {},
       {},
       {R, C},
       3,
       &failedState},
      {"3 running: a Bridge server per client",
       3,
       LB_INST_REMOTE,
       {},
       {},
       LB_INST_RUNNING,
       {2, 0, 2},
       {2, 0, 2},
       {2, 0, 2, 0},
       {R, C},
       3,
       &runningState},
      {"4 removes a client",
       4,
       LB_INST_RUNNING,
       {2, 0, 3},
       {},
       LB_INST_RUNNING,
       {-1, 0, 0},
       {-1, 0, 0},
       {0, 0, -1, 0},
       {R},
       4},
      {"4 at 0 stays at 0", 4, LB_INST_RUNNING, {0, 0, 3}, {}, LB_INST_RUNNING, {}, {}, {}, {R}, 4},
      {"5 clears",
       5,
       LB_INST_RUNNING,
       {2, 1, 3},
       {},
       LB_INST_IDLE,
       {-2, -1, -3},
       {-2, -1, -3},
       {-1, -1, -2, 0},
       {R},
       5},
      {"6 the pending client arrives",
       6,
       LB_INST_RUNNING,
       {0, 1, 0},
       {},
       LB_INST_RUNNING,
       {1, -1, 1},
       {1, -1, 1},
       {0, -1, 1, 1},
       {R},
       6},
      {"6 an unplaced client arrives",
       6,
       LB_INST_RUNNING,
       {},
       {},
       LB_INST_RUNNING,
       {1, 0, 1},
       {1, 0, 1},
       {0, 0, 1, 1},
       {R},
       6},
      {"7 changes nothing",
       7,
       LB_INST_RUNNING,
       {},
       u"<Data><LaunchTime>1.5</LaunchTime></Data>",
       LB_INST_RUNNING,
       {},
       {},
       {},
       {R},
       7},
      {"8 stops a running server", 8, LB_INST_RUNNING, {}, {}, LB_INST_STOPPING, {}, {}, {}, {R}, 8},
      {"8 leaves a failed one", 8, LB_INST_FAILED, {}, {}, LB_INST_FAILED, {}, {}, {}, {R}, 8},
      {"9 frees a failed instance", 9, LB_INST_FAILED, {}, {}, LB_INST_IDLE, {}, {}, {}, {R}, 9},
      {"10 starts", 10, LB_INST_REMOTE, {}, {}, LB_INST_RUNNING, {}, {}, {1, 0, 0, 0}, {R}, 10},
      {"10 again counts again", 10, LB_INST_RUNNING, {}, {}, LB_INST_RUNNING, {}, {}, {1, 0, 0, 0}, {R}, 10},
      {"11 a pending client expires",
       11,
       LB_INST_RUNNING,
       {0, 1, 0},
       u"<Data>7</Data>",
       LB_INST_RUNNING,
       {0, -1, 0},
       {0, -1, 0},
       {0, -1, 0, 0},
       {R},
       11},
      {"11 with none pending",
       11,
       LB_INST_RUNNING,
       {},
       u"<Data>7</Data>",
       LB_INST_RUNNING,
       {},
       {},
       {},
       {R},
       11},
      {"12 a launch failed",
       12,
       LB_INST_STARTING,
       {0, 1, 0},
       u"<Data><Status>-2109736703</Status></Data>",
       LB_INST_FAILED,
       {0, -1, 0},
       {0, -1, 0},
       {0, -1, 0, 0},
       {R},
       12},
      {"13 changes nothing", 13, LB_INST_RUNNING, {}, {}, LB_INST_RUNNING, {}, {}, {}, {R}, 13},
      {"15 makes the instance idle", 15, LB_INST_RUNNING, {}, {}, LB_INST_IDLE, {}, {}, {}, {R}, 15},
      {"19 registers",
       19,
       LB_INST_REMOTE,
       {},
       u"<Data><UUID>x</UUID></Data>",
       LB_INST_RUNNING,
       {},
       {},
       {1, 0, 0, 0},
       {R},
       19},
      {"19 again counts once",
       19,
       LB_INST_RUNNING,
       {},
       u"<Data><UUID>x</UUID></Data>",
       LB_INST_RUNNING,
       {},
       {},
       {},
       {R},
       19},
      {"20 asks for a reset",
       20,
       LB_INST_RUNNING,
       {},
       {},
       LB_INST_RUNNING,
       {},
       {},
       {},
       {R, LB_WORK_RESET},
       20},
      {"0 is only passed on", 0, LB_INST_RUNNING, {}, {}, LB_INST_RUNNING, {}, {}, {}, {R}, 0},
      {"22 is only passed on", 22, LB_INST_RUNNING, {}, {}, LB_INST_RUNNING, {}, {}, {}, {R}, 22},
  };
  // The rows share one instance, machine and cluster, so the state and counts are seeded afresh
  // each time and no row builds on the result of the one before.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    i2->state = row.stateBefore;
    // Instance and machine start equal, so the same subtraction serves both and a change that
    // reaches only one of them shows up.
    i2->currentClients = h2->currentClients = row.before.current;
    i2->pendingClients = h2->pendingClients = row.before.pending;
    i2->totalClients = h2->totalClients = row.before.total;
    // Starts at 1, not 0, so that a decrease can be seen: opcode 5 takes it to 0, which reads as
    // -1 after the subtraction below, and opcode 10 takes it to 2, read as +1.
    cluster->runningServers.value = 1;
    cluster->pendingClients.value = row.before.pending;
    cluster->connectedClients.value = row.before.current;
    cluster->successfulClients.value = 0;

    Sent sent(row.opcode, idOf(i2));
    sent.data = row.data;
    sent.instance = row.init;
    // Only the registering rows carry a UUID in the message itself; the other opcodes in the table
    // are accepted without one.
    if (row.opcode == 19) sent.uuid = kUuid;
    // An ASSERT, so a refused message ends the test here. The checks after it are EXPECTs, so one
    // wrong count still lets the remaining columns and rows report.
    ASSERT_EQ(apply(sent), HQ_OK);

    EXPECT_EQ(i2->state, row.stateAfter);
    // Turns the final values into changes. For "4 removes a client" the instance goes from {2, 0,
    // 3} to {1, 0, 3}, which gives {-1, 0, 0}.
    EXPECT_EQ((Counts{i2->currentClients - row.before.current, i2->pendingClients - row.before.pending,
                      i2->totalClients - row.before.total}),
              row.instance);
    EXPECT_EQ((Counts{h2->currentClients - row.before.current, h2->pendingClients - row.before.pending,
                      h2->totalClients - row.before.total}),
              row.machine);
    // The successful clients were seeded with 0, so that cell is already a change and needs no
    // subtraction.
    EXPECT_EQ((Cells{cluster->runningServers.get() - 1, cluster->pendingClients.get() - row.before.pending,
                     cluster->connectedClients.get() - row.before.current, cluster->successfulClients.get()}),
              row.cells);
    // Also empties the queue; without this the next row would find this row's items in front of
    // its own.
    EXPECT_EQ(takeWork(), row.queued);
    // Exactly one notice per message, naming the instance and the opcode, even for opcodes that
    // change no count.
    EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, row.toldCode}}));
  }
  // Checked once after all rows: whatever path a message took, the cluster's hold count must be
  // back at 0.
  EXPECT_EQ(cluster->holds.get(), 0);
}

// The usual life of a client in two messages: the counts go from {0, 0, 0} to {0, 1, 0} and then
// to {1, 0, 1}. The running servers stay at 0, since client messages do not touch them.
TEST_F(PeerUpdateTest, AClientAssignedThenAddedIsConnectedAndNoLongerPending) {
  i2->state = LB_INST_RUNNING;
  ASSERT_EQ(apply(Sent(LB_OP_CLIENTASSIGNED, idOf(i2))), HQ_OK);
  ASSERT_EQ(apply(Sent(LB_OP_CLIENTADDED, idOf(i2))), HQ_OK);
  EXPECT_EQ((Counts{i2->currentClients, i2->pendingClients, i2->totalClients}), (Counts{1, 0, 1}));
  EXPECT_EQ((Counts{h2->currentClients, h2->pendingClients, h2->totalClients}), (Counts{1, 0, 1}));
  EXPECT_EQ((Cells{cluster->runningServers.get(), cluster->pendingClients.get(),
                   cluster->connectedClients.get(), cluster->successfulClients.get()}),
            (Cells{0, 0, 1, 1}));
}

TEST_F(PeerUpdateTest, UpdatesOnOneInstanceFromManyThreadsAreAllCounted) {
  i2->state = LB_INST_RUNNING;
  // Both messages are built once and shared by the threads, which hold them by reference; they
  // have to outlive the joins below.
  Made assigned(*this, Sent(LB_OP_CLIENTASSIGNED, idOf(i2)));
  Made added(*this, Sent(LB_OP_CLIENTADDED, idOf(i2)));
  constexpr int kThreads = 4;
  constexpr int kClients = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kClients; ++i) {
        // Each thread assigns before it adds, so at any moment no more clients have been added
        // than assigned. An add therefore always finds a pending client to use up. In the other
        // order it could meet a pending count of 0, which is not lowered further, and the final
        // pending count would be too high.
        EXPECT_EQ(lbPeerUpdateApply(&processor, ctx, &assigned.message, assigned.xml), HQ_OK);
        EXPECT_EQ(lbPeerUpdateApply(&processor, ctx, &added.message, added.xml), HQ_OK);
      }
    });
  }
  // The counts are read without a lock below, so every thread must have ended first.
  for (std::thread& thread : threads) thread.join();
  // 4 threads with 50 clients each make 200. A single lost update in any of the counts would leave
  // it off this number.
  const int32_t all = kThreads * kClients;
  EXPECT_EQ((Counts{i2->currentClients, i2->pendingClients, i2->totalClients}), (Counts{all, 0, all}));
  EXPECT_EQ((Counts{h2->currentClients, h2->pendingClients, h2->totalClients}), (Counts{all, 0, all}));
  EXPECT_EQ((Cells{cluster->runningServers.get(), cluster->pendingClients.get(),
                   cluster->connectedClients.get(), cluster->successfulClients.get()}),
            (Cells{0, 0, all, all}));
  // Two messages per client queue one item each, so 400 items are expected.
  EXPECT_EQ(takeWork().size(), size_t(2 * all));
}

// The message carries the retry time in wall-clock milliseconds, while the instance keeps it on
// the clock of lbNowMs(). The receiver has to carry over the time remaining, not the number
// itself.
TEST_F(PeerUpdateTest, AFailedInstancesRetryTimeIsALocalDeadlineAgain) {
  PeerInstanceState sent;
  sent.state = LB_INST_FAILED;
  double adjustment = 0;
  const uint64_t realtimeNow = uint64_t(hqTimeNow(&adjustment) * 1000.0);
  sent.retryAt = realtimeNow + 40000;
  ASSERT_EQ(apply(Sent(LB_OP_INITINFO, idOf(i2)).withState(&sent)), HQ_OK);
  const uint64_t now = lbNowMs();
  // The lower bound leaves 10 seconds of slack for a slow run. The upper bound is exact because
  // lbNowMs() is read after the message was applied, so the deadline cannot lie more than 40000 ms
  // beyond it.
  EXPECT_GT(i2->retryAt, now + 30000);
  EXPECT_LE(i2->retryAt, now + 40000);
  sent.retryAt = 25;  // long past: due now
  ASSERT_EQ(apply(Sent(LB_OP_INITINFO, idOf(i2)).withState(&sent)), HQ_OK);
  EXPECT_LE(i2->retryAt, lbNowMs());
  // A deadline that has passed must still be different from 0, because 0 is what an instance
  // without a retry time holds, as the running state below shows.
  EXPECT_GT(i2->retryAt, 0u);
  // The sent retry time is still 25 here, yet the result is 0: a running state clears the deadline
  // whatever the message carries.
  sent.state = LB_INST_RUNNING;
  ASSERT_EQ(apply(Sent(LB_OP_INITINFO, idOf(i2)).withState(&sent)), HQ_OK);
  EXPECT_EQ(i2->retryAt, 0u);
}

// A client sent to an instance of this hatcher expires unless it arrives, whatever the instance's
// kind (a Bridge one too); the owner's timer keeps the deadlines, the parent only the count.
TEST_F(PeerUpdateTest, PendingDeadlinesAreKeptForLocalInstancesOfEveryKind) {
  // A second endpoint of another kind on the same server, with one local and one remote instance,
  // so that kind and location can be told apart as the reason for a stamp.
  LbEndpoint* multi = model().endpoint(server, u"EP2", LB_ENDPOINT_MULTIBRIDGE, 8592);
  LbConnInst* localMulti = model().instance(multi, local, LB_INST_RUNNING);
  LbConnInst* remoteMulti = model().instance(multi, p2, LB_INST_RUNNING);
  ASSERT_EQ(apply(Sent(LB_OP_CLIENTASSIGNED, idOf(localMulti))), HQ_OK);
  ASSERT_EQ(apply(Sent(LB_OP_CLIENTASSIGNED, idOf(remoteMulti))), HQ_OK);
  ASSERT_EQ(apply(Sent(LB_OP_CLIENTASSIGNED, idOf(mine))), HQ_OK);
  // Checked with ASSERT because the next line reads the first stamp, which is only meaningful when
  // there is one.
  ASSERT_EQ(localMulti->pendingStampCount, 1u);
  // Only a lower limit, at least 29 seconds ahead of a clock read after the message; the exact
  // waiting time is not pinned down here.
  EXPECT_GE(localMulti->pendingStamps[0], lbNowMs() + 29000);
  EXPECT_EQ(remoteMulti->pendingStampCount, 0u);
  ASSERT_EQ(mine->pendingStampCount, 1u);
  EXPECT_GE(mine->pendingStamps[0], lbNowMs() + 29000);
  // The expiry has to remove the stamp and the pending count together: both go from 1 to 0.
  ASSERT_EQ(apply(Sent(LB_OP_PENDINGEXPIRED, idOf(localMulti)).withData(u"<Data>1</Data>")), HQ_OK);
  EXPECT_EQ(localMulti->pendingStampCount, 0u);
  EXPECT_EQ(localMulti->pendingClients, 0);
}

TEST_F(PeerUpdateTest, ProcessesComeAndGoUnderTheirInstance) {
  withProcessList(i2);
  i2->state = LB_INST_RUNNING;
  // A client was assigned before its process existed, so it is pending on the instance, the
  // machine and the cluster alike. All three are seeded, or the arrival below could not lower them
  // consistently.
  i2->pendingClients = h2->pendingClients = 1;
  cluster->pendingClients.value = 1;
  constexpr char16_t kLower[] = u"0a1b2c3d-0000-4000-8000-00000000000a";

  // Added: the process runs, counted once; the algorithm is told of the process.
  ASSERT_EQ(apply(Sent(LB_OP_PROCESSADDED, idOf(i2)).withUuid(kUuid)), HQ_OK);
  // With exactly one process counted, the first map entry taken below must be that process.
  ASSERT_EQ(i2->processCount.get(), 1);
  MapNode* node = i2->processInstances->hqMapFirst(nullptr);
  ASSERT_NE(node, nullptr);
  auto* process = static_cast<LbConnInst*>(node->value);
  // A process is addressed by its parent's id, then "_#", then its UUID. Later messages in this
  // test reach it through this key.
  EXPECT_EQ(idOf(process), idOf(i2) + u"_#" + kUuid);
  EXPECT_EQ(process->state, LB_INST_RUNNING);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{process, LB_OP_PROCESSADDED}}));

  // Its client arrives: pending on the parent (it came before the process), connected now.
  ASSERT_EQ(apply(Sent(LB_OP_CLIENTADDED, idOf(process))), HQ_OK);
  EXPECT_EQ((Counts{i2->currentClients, i2->pendingClients, i2->totalClients}), (Counts{1, 0, 1}));
  EXPECT_EQ((Counts{h2->currentClients, h2->pendingClients, h2->totalClients}), (Counts{1, 0, 1}));
  EXPECT_EQ(cluster->pendingClients.get(), 0);
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_CLIENTADDED}}));

  // Its server data (the resource it works on) is the process's own: the process is told.
  ASSERT_EQ(apply(Sent(LB_OP_SERVERDATA, idOf(process)).withData(u"<Data><Resource>Sales</Resource></Data>")), HQ_OK);
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{process, LB_OP_SERVERDATA}}));

  // An unknown process ending changes nothing; the known one (its UUID in other case) leaves.
  ASSERT_EQ(apply(Sent(LB_OP_PROCESSENDED, idOf(i2)).withUuid(u"0A1B2C3D-0000-4000-8000-0000000000FF")),
            HQ_OK);
  EXPECT_EQ(i2->processCount.get(), 1);
  EXPECT_EQ(cluster->runningServers.get(), 1);
  ASSERT_EQ(apply(Sent(LB_OP_PROCESSENDED, idOf(i2)).withUuid(kLower)), HQ_OK);
  EXPECT_EQ(i2->processCount.get(), 0);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(cluster->connectedClients.get(), 0);
  // The process takes its connected client with it, so the current counts fall from 1 to 0. The
  // total stays at 1, since it counts clients that have ever arrived.
  EXPECT_EQ((Counts{i2->currentClients, h2->currentClients, h2->totalClients}), (Counts{0, 0, 1}));
  EXPECT_EQ(told(),
            (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_PROCESSENDED}, {i2, LB_OP_PROCESSENDED}}));
}

// A state can reach the parent before any message that adds the process. The key then creates the
// process, and its counts {1, 1, 4} appear on the process, its parent instance and the machine,
// with the cluster's cells following.
TEST_F(PeerUpdateTest, InitInfoNamesAProcessNotKnownYetAndMakesItRunning) {
  withProcessList(i2);
  PeerInstanceState sent;
  sent.state = LB_INST_RUNNING;
  sent.currentClients = 1;
  sent.pendingClients = 1;
  sent.totalClients = 4;
  const std::u16string key = idOf(i2) + u"_#" + kUuid;
  ASSERT_EQ(apply(Sent(LB_OP_INITINFO, key).withState(&sent)), HQ_OK);
  MapNode* node = i2->processInstances->hqMapFirst(nullptr);
  ASSERT_NE(node, nullptr);
  auto* process = static_cast<LbConnInst*>(node->value);
  EXPECT_EQ(idOf(process), key);
  EXPECT_EQ(process->state, LB_INST_RUNNING);
  EXPECT_EQ(i2->state, LB_INST_RUNNING);
  EXPECT_EQ((Counts{process->currentClients, process->pendingClients, process->totalClients}),
            (Counts{1, 1, 4}));
  EXPECT_EQ((Counts{i2->currentClients, i2->pendingClients, i2->totalClients}), (Counts{1, 1, 4}));
  EXPECT_EQ((Counts{h2->currentClients, h2->pendingClients, h2->totalClients}), (Counts{1, 1, 4}));
  EXPECT_EQ((Cells{cluster->runningServers.get(), cluster->pendingClients.get(),
                   cluster->connectedClients.get(), 0}),
            (Cells{1, 1, 1, 0}));

  // A short UUID is no message; a key naming no instance is refused and logged.
  EXPECT_EQ(apply(Sent(LB_OP_INITINFO, idOf(i2) + u"_#0A1B").withState(&sent)), LB_E_PEER_MESSAGE_INVALID);
  EXPECT_EQ(apply(Sent(LB_OP_INITINFO, u"EP9_!HT2_@h2_#" + std::u16string(kUuid)).withState(&sent)),
            HQ_E_INVALID_ARG);
  // Neither refused key may leave a half-made process behind.
  EXPECT_EQ(i2->processCount.get(), 1);
}

TEST_F(PeerUpdateTest, AStatusEndsAProcessAndFreesItsBridgeInstance) {
  withProcessList(i2);
  i2->state = LB_INST_RUNNING;
  ASSERT_EQ(apply(Sent(LB_OP_PROCESSADDED, idOf(i2)).withUuid(kUuid)), HQ_OK);
  auto* process = static_cast<LbConnInst*>(i2->processInstances->hqMapFirst(nullptr)->value);
  // Throws away the notice of the added process, so that the last check sees only the status.
  told();
  // The id is taken from the process before the message removes it; afterwards only the parent
  // instance is looked at.
  ASSERT_EQ(apply(Sent(LB_OP_STATUS, idOf(process)).withData(u"<Data><Status>0</Status></Data>")), HQ_OK);
  EXPECT_EQ(i2->processCount.get(), 0);
  EXPECT_EQ(i2->state, LB_INST_IDLE);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_STATUS}}));
}

TEST_F(PeerUpdateTest, WhatIsRefusedChangesNothing) {
  i2->state = LB_INST_RUNNING;
  CallCtx stranger = *ctx;
  stranger.connectionId = 7;  // a remote caller without a session user
  stranger.session = nullptr;
  // The cluster now asks for a user. The length is given apart from the text, 6 units for
  // "hqpeer", and the text is a literal that the cluster does not own.
  cluster->userId = LbText{const_cast<char16_t*>(u"hqpeer"), 6};
  struct Case {
    const char* what;
    Sent sent;
    CallCtx* caller;
    Status status;
  } cases[] = {
      {"a caller that is not the cluster's peer", Sent(1, idOf(i2)), &stranger, SHTC_E_PEER_NOT_AUTHORIZED},
      {"a host-name update from it", Sent(18, idOf(i2)), &stranger, SHTC_E_PEER_NOT_AUTHORIZED},
      {"an unknown cluster", Sent(1, idOf(i2)).inCluster(u"LS9"), ctx, HQ_E_INVALID_ARG},
      {"an unknown instance", Sent(1, u"EP1_!HT9_@h9"), ctx, HQ_E_INVALID_ARG},
      {"a process added without its UUID", Sent(16, idOf(i2)), ctx, LB_E_PEER_MESSAGE_INVALID},
  };
  // The unmodified context gets past the caller check even with the user set, so its cases reach
  // the lookups and fail there with their own statuses.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply(c.sent, c.caller), c.status);
    EXPECT_EQ((Counts{i2->currentClients, i2->pendingClients, i2->totalClients}), (Counts{}));
    EXPECT_EQ(cluster->pendingClients.get(), 0);
    // The sender's contact is put off before a row fails.
    EXPECT_EQ(takeWork().size(), c.status == LB_E_PEER_MESSAGE_INVALID ? 1u : 0u);
    EXPECT_TRUE(told().empty());
  }
  // Takes the borrowed literal out of the cluster again.
  cluster->userId = LbText{};
  // The cluster id in other case is the same cluster.
  EXPECT_EQ(apply(Sent(1, idOf(i2)).inCluster(u"ls1")), HQ_OK);
  EXPECT_EQ(i2->pendingClients, 1);
  // Only the two failed lookups write this message, each with the name that was not found; the
  // refused callers add nothing under this id.
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_CLUSTER_NOT_FOUND),
            (std::vector<Logged>{{LOG_ERROR, u" LS9"}, {LOG_ERROR, u" EP1_!HT9_@h9"}}));
}

// The first message moves the peer from connected to leaving and queues the disconnect. The second
// finds it leaving already and queues only its own contact, so the items are retry, disconnect,
// retry: 3 rather than 4.
TEST_F(PeerUpdateTest, ANewParentLetsTheSenderGoOnce) {
  p2->connState.value = LB_PEER_CONNECTED;
  for (int round = 0; round < 2; ++round) ASSERT_EQ(apply(Sent(LB_OP_NEWPARENT, idOf(i2))), HQ_OK);
  ASSERT_EQ(work.items.size(), 3u);  // each message's contact, and one disconnect
  EXPECT_EQ(work.items[1]->kind, LB_WORK_DISCONNECT);
  EXPECT_EQ(work.items[2]->kind, LB_WORK_RETRY_PEER);
  EXPECT_EQ(work.items[1]->peer, p2);
  EXPECT_EQ(work.items[1]->argument, 0u);
  EXPECT_EQ(p2->connState.get(), LB_PEER_LEAVING);
  takeWork();
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_NEWPARENT}, {i2, LB_OP_NEWPARENT}}));
}

// The reset item is queued all the same, naming the cluster but leaving its peer null.
TEST_F(PeerUpdateTest, AResetNoticeWithoutANameHasNoTarget) {
  ASSERT_EQ(apply(Sent(LB_OP_NEWPARENTNOTICE, idOf(i2))), HQ_OK);
  ASSERT_EQ(work.items.size(), 2u);
  EXPECT_EQ(work.items[1]->kind, LB_WORK_RESET);
  EXPECT_EQ(work.items[1]->cluster, cluster);
  EXPECT_EQ(work.items[1]->peer, nullptr);
}

// The instance id in the message already uses the new host name, so it matches nothing yet; the
// old host in the data is what leads to the records to rename. The old name is kept as the
// machine's alias.
TEST_F(PeerUpdateTest, AHostNameUpdateRenamesThePeerItsMachineAndItsInstances) {
  const std::u16string renamedId = u"EP1_!HT2_@h2new";
  ASSERT_EQ(apply(Sent(LB_OP_HOSTNAMEUPDATE, renamedId)
                      .withData(u"<Data><OldHost>h2</OldHost></Data>")
                      .from(u"HT2_@h2new")),
            HQ_OK);
  EXPECT_EQ(std::u16string(p2->name->text(), p2->name->units()), u"HT2_@h2new");
  EXPECT_EQ(std::u16string(h2->name.text, h2->name.length), u"h2new");
  ASSERT_EQ(h2->aliasCount, 1);
  EXPECT_EQ(std::u16string(h2->aliases[0].text, h2->aliases[0].length), u"h2");
  EXPECT_EQ(idOf(i2), renamedId);
  EXPECT_EQ(runtime.renames, (std::vector<std::u16string>{u"h2->h2new"}));
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_HOSTNAMEUPDATE}}));
  // Unlike the opcodes in the table, a host-name update does not even queue the sender's retry
  // contact.
  EXPECT_TRUE(work.items.empty());

  // Received again (the instance is known by its new name now): nothing more is renamed.
  ASSERT_EQ(apply(Sent(LB_OP_HOSTNAMEUPDATE, renamedId).from(u"HT2_@h2new")), HQ_OK);
  EXPECT_EQ(runtime.renames.size(), 1u);
  EXPECT_EQ(h2->aliasCount, 1);

  // An old name nobody has, or a sender id without a host, is refused.
  EXPECT_EQ(apply(Sent(LB_OP_HOSTNAMEUPDATE, u"EP1_!HT3_@h3x")
                      .withData(u"<Data><OldHost>h9</OldHost></Data>")
                      .from(u"HT3_@h3x")),
            HQ_E_INVALID_ARG);
  EXPECT_EQ(apply(Sent(LB_OP_HOSTNAMEUPDATE, u"EP1_!HT3_@h3x")
                      .withData(u"<Data><OldHost>h3</OldHost></Data>")
                      .from(u"HT3")),
            HQ_E_INVALID_ARG);
  // A refusal must come before any renaming: this peer still has its old name.
  EXPECT_EQ(std::u16string(p3->name->text(), p3->name->units()), u"HT3_@h3");
}

TEST_F(PeerUpdateTest, AParentPassesANewHostNameOnAndTellsTheRenamedPeerTheOthers) {
  LbMachine* h4 = model().machine(u"h4");
  LbPeer* p4 = model().peer(cluster, h4, model().host(u"HT4", u"Hatcher 4", h4));
  model().instance(endpoint, p4, LB_INST_REMOTE);
  for (LbPeer* child : {p2, p3, p4}) {
    ASSERT_EQ(cluster->children.append(&pool, child), HQ_OK);
    // A published name is filled in only where there is none, so one that is already set stays as
    // it is.
    if (!child->publishedName)
      child->publishedName = model().string(std::u16string(child->name->text(), child->name->units()));
  }
  // The parent has heard of the new name already: it passes it on, renames nothing.
  ASSERT_EQ(apply(Sent(LB_OP_HOSTNAMEUPDATE, idOf(i2)).from(u"HT2_@h2")), HQ_OK);
  // Three children less the sender leave two others, and the sender gets one message about each.
  ASSERT_EQ(work.items.size(), 2u);
  for (LbWorkItem* item : work.items) {
    EXPECT_EQ(item->kind, LB_WORK_SEND);
    EXPECT_EQ(item->peer, p2);
    ASSERT_NE(item->message, nullptr);
  }
  // Copies the text out of the item, because takeWork() clears the queue further down. The first
  // message concerns the child that follows the sender in the list, the one on h3.
  const std::u16string first(work.items[0]->message->text(), work.items[0]->message->units());
  EXPECT_NE(first.find(u"<OldHost>h3</OldHost>"), std::u16string::npos);
  EXPECT_TRUE(runtime.renames.empty());
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_HOSTNAMEUPDATE}}));
  takeWork();
  cluster->children.free(&pool);
}

TEST_F(PeerUpdateTest, AChildThatHasTheUpdateAlreadyOnlyTellsItsAlgorithm) {
  // Having a parent is what makes this hatcher a child here. Compared with the test above, the
  // same message then brings a notice to the algorithm and no rename.
  cluster->parentPeer = p3;
  ASSERT_EQ(apply(Sent(LB_OP_HOSTNAMEUPDATE, idOf(i2)).from(u"HT2_@h2")), HQ_OK);
  cluster->parentPeer = nullptr;
  EXPECT_TRUE(runtime.renames.empty());
  EXPECT_EQ(told(), (std::vector<LbRecordingAlgorithm::Told>{{i2, LB_OP_HOSTNAMEUPDATE}}));
}

TEST_F(PeerUpdateTest, AStartForAnUnknownInstanceOrAStrangerStartsNothing) {
  CallCtx stranger = *ctx;
  stranger.connectionId = 7;
  stranger.session = nullptr;
  cluster->userId = LbText{const_cast<char16_t*>(u"hqpeer"), 6};
  struct Case {
    std::u16string id;
    CallCtx* caller;
    Status status;
  } cases[] = {
      {u"EP1_!HT9_@h9", ctx, HQ_E_INVALID_ARG},
      {idOf(mine), &stranger, SHTC_E_PEER_NOT_AUTHORIZED},
  };
  for (const Case& c : cases) {
    RuxString* id = model().string(c.id);
    // Preset to 1 so that the 0 expected below proves the call writes its result even when it
    // refuses.
    uint8_t started = 1;
    EXPECT_EQ(lbProcessorHtcStartServer(&processor, c.caller, id, &started), c.status);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(mine->state, LB_INST_IDLE);
    // The id was made for this case alone and is released before the next one.
    ctx->ctxOps->freeString(ctx, 1, id);
  }
  cluster->userId = LbText{};
}

TEST_F(PeerUpdateTest, AnEndedLaunchsProcessLeavesItsParent) {
  withProcessList(mine);
  mine->state = LB_INST_RUNNING;
  uint8_t uuid[16] = {7};
  LbConnInst* process = nullptr;
  // The process is added while the instance's lock is held, and the lock is given back before the
  // drop below.
  ASSERT_EQ(lbalgConnInstLock(mine, 1, 1, 0), HQ_OK);
  ASSERT_EQ(lbalgAddProcInst(&processor, mine, uuid, &process), HQ_OK);
  lbalgConnInstUnlock(mine, 0);
  // Both cells are set by hand, so the drop has one server to take off each: the cluster-wide
  // count and the count of local servers must fall together from 1 to 0.
  cluster->runningServers.value = 1;
  cluster->runningServersLocal.value = 1;
  EXPECT_EQ(lbConnInstDropProcess(mine, process), HQ_OK);
  EXPECT_EQ(mine->processCount.get(), 0);
  EXPECT_EQ(mine->state, LB_INST_IDLE);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(cluster->runningServersLocal.get(), 0);
}

}  // namespace
}  // namespace hq::testing
