// The choice of the recency algorithms: the list order that assignments and choices leave, the
// availability of an instance, busy instances passed over within the client's wait limit, and
// the most-recently-used algorithm's spreading to children's instances.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "algorithms/tests/recency_fixture.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_lock.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::testing {
namespace {

using Names = std::vector<std::u16string>;

// Most recent: A is already at the head, then B passes it, giving B, A, C; choosing B changes
// nothing. Least recent: A goes to the tail (B, C, A), then B (C, A, B). The choice skips C, which
// is no candidate, takes A and moves it to the tail: C, B, A.
TEST_F(RecencyTest, AssignmentsMoveTheUsedInstanceToTheHeadOrTheTail) {
  struct Case {
    const char* what;
    bool mostRecent;
    Names afterAThenB;
    std::u16string choiceAmongAB;
    Names afterChoice;
  };
  const Case cases[] = {
      {"most recently used", true, {u"B", u"A", u"C"}, u"B", {u"B", u"A", u"C"}},
      {"least recently used", false, {u"C", u"A", u"B"}, u"A", {u"C", u"B", u"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecencyCluster* cluster = this->cluster(c.mostRecent, {u"A", u"B", u"C"});
    EXPECT_EQ(order(cluster), (Names{u"A", u"B", u"C"}));
    for (const char16_t* name : {u"A", u"B"})
      EXPECT_EQ(algorithmOf(cluster)->notify(cluster, instance(cluster, name), LB_OP_CLIENTASSIGNED, nullptr), HQ_OK);
    EXPECT_EQ(order(cluster), c.afterAThenB);
    EXPECT_EQ(choose(cluster, {u"A", u"B"}), c.choiceAmongAB);
    EXPECT_EQ(order(cluster), c.afterChoice);
  }
}

// Current and pending clients are added and must stay below the maximum: with 2, the sum 1+0
// passes, while 1+1 and 0+2 are refused. A maximum of 0 refuses even an idle instance, and -1
// accepts 1000 clients.
TEST_F(RecencyTest, MaximumServersRefusesAnInstanceWithThatManyClientsOrMore) {
  struct Case {
    int32_t maximum;
    int32_t current;
    int32_t pending;
    bool chosen;
  };
  const Case cases[] = {
      {-1, 500, 500, true}, {2, 1, 0, true}, {2, 1, 1, false}, {2, 0, 2, false}, {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maximum << " " << c.current << "+" << c.pending);
    RecencyCluster* cluster = this->cluster(true, {u"A"});
    server(cluster, u"A")->maximumServers = c.maximum;
    instance(cluster, u"A")->currentClients = c.current;
    instance(cluster, u"A")->pendingClients = c.pending;
    EXPECT_EQ(choose(cluster, {u"A"}), c.chosen ? u"A" : u"");
  }
}

// A stands first in the list, so B is the answer among both only when A was refused. Asking for A
// alone then shows that nothing else is chosen in its place. In the last but two case both servers
// share one logical server, so B falls with A.
TEST_F(RecencyTest, AnInstanceFailedStoppingRemoteOrWithoutAUsableDefinitionIsPassedOver) {
  struct Case {
    const char* what;
    void (*arrange)(LbConnInst* a);
    std::u16string amongAB;
    std::u16string amongA;
  };
  const Case cases[] = {
      {"failed", [](LbConnInst* a) { a->state = LB_INST_FAILED; }, u"B", u""},
      {"stopping", [](LbConnInst* a) { a->state = LB_INST_STOPPING; }, u"B", u""},
      {"remote", [](LbConnInst* a) { a->state = LB_INST_REMOTE; }, u"B", u""},
      {"endpoint without connection", [](LbConnInst* a) { a->endpoint->hasConnection = 0; }, u"B", u""},
      {"definition not valid", [](LbConnInst* a) { a->endpoint->server->definition->valid = 0; }, u"B", u""},
      {"logical server unusable (both servers')",
       [](LbConnInst* a) { a->endpoint->server->definition->logicalServer->usable = 0; }, u"", u""},
      {"idle", [](LbConnInst* a) { a->state = LB_INST_IDLE; }, u"A", u"A"},
      {"to be cleared", [](LbConnInst* a) { a->state = LB_INST_TO_CLEAR; }, u"A", u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecencyCluster* cluster = this->cluster(false, {u"A", u"B"});
    c.arrange(instance(cluster, u"A"));
    EXPECT_EQ(choose(cluster, {u"A", u"B"}), c.amongAB);
    EXPECT_EQ(choose(cluster, {u"A"}), c.amongA);
  }
}

// Process instances come after the start: they have no place in the list, so they are neither
// chosen nor moved; no candidate list, or a list the recency list never had, chooses nothing.
TEST_F(RecencyTest, InstancesOutsideTheListAreNeverChosenNorMoved) {
  RecencyCluster* cluster = this->cluster(true, {u"A", u"B"});
  LbConnInst* a = instance(cluster, u"A");
  // This record has no lock, which does no harm: a walk goes through the list's nodes and locks
  // only an instance it meets there.
  LbConnInst process{};
  process.endpoint = a->endpoint;
  process.peer = a->peer;
  process.parent = a;
  process.state = LB_INST_RUNNING;
  LbListNode only{&process, nullptr};
  // Starts out set, to show that a failed choice clears it.
  LbConnInst* chosen = a;
  EXPECT_EQ(algorithmOf(cluster)->chooseConnInst(cluster, &only, &chosen), LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(algorithmOf(cluster)->chooseConnInst(cluster, nullptr, &chosen), LB_E_NO_HOST_FOR_REQUEST);
  // A move finds no node for the instance and reports success without touching the order.
  EXPECT_EQ(algorithmOf(cluster)->notify(cluster, &process, LB_OP_CLIENTASSIGNED, nullptr), HQ_OK);
  EXPECT_EQ(order(cluster), (Names{u"A", u"B"}));

  // The false leaves out the cluster's start, so the list is still empty. With no candidate
  // standing in it the walk does not count as busy, and the choice gives up at once instead of
  // waiting.
  RecencyCluster* unstarted = this->cluster(true, {u"C"}, false);
  EXPECT_EQ(choose(unstarted, {u"C"}), u"");
}

TEST_F(RecencyTest, ABusyInstanceIsPassedOverAndAWalkOfOnlyBusyOnesEndsWithTheWaitLimit) {
  RecencyCluster* cluster = this->cluster(true, {u"A", u"B"});
  LbConnInst* a = instance(cluster, u"A");
  // The choices begin only after taken is set, since before that A might still be free.
  std::atomic<bool> taken{false}, held{true};
  std::thread holder([&] {
    EXPECT_EQ(a->lock->hqLockAcquire(1, 1), HQ_OK);
    taken = true;
    while (held) std::this_thread::yield();
    a->lock->hqLockRelease();
  });
  while (!taken) std::this_thread::yield();
  // One busy candidate does not make the walk wait: B is free and ends it.
  EXPECT_EQ(choose(cluster, {u"A", u"B"}), u"B");
  // With A alone every candidate is busy, so walks repeat until 5 ms after the first one and then
  // choose nothing.
  cluster->timeoutMs = 5;
  EXPECT_EQ(choose(cluster, {u"A"}), u"");
  held = false;
  holder.join();
  EXPECT_EQ(choose(cluster, {u"A"}), u"A");
}

TEST_F(RecencyTest, ABusyWalkIsRepeatedUntilTheInstanceIsFree) {
  RecencyCluster* cluster = this->cluster(false, {u"A"});
  LbConnInst* a = instance(cluster, u"A");
  // Far longer than the hand-over takes, so the choice ends because A became free and not because
  // the limit ran out.
  cluster->timeoutMs = 60000;
  std::atomic<bool> taken{false};
  // Read on the test's own thread, which makes the choice; inside the lambda it would name the
  // holder.
  const pid_t chooser = gettid();
  std::thread holder([&] {
    EXPECT_EQ(a->lock->hqLockAcquire(1, 1), HQ_OK);
    taken = true;
    // Let go once a walk found the instance busy and the chooser waits to walk again.
    eventually([&] { return threadSleeping(chooser); });
    a->lock->hqLockRelease();
  });
  while (!taken) std::this_thread::yield();
  EXPECT_EQ(choose(cluster, {u"A"}), u"A");
  holder.join();
}

// The chosen instance is full when it holds as many clients as it has processes.
TEST_F(RecencyTest, MostRecentlyUsedSpreadsAFullInstanceToTheCandidateWithFewestProcesses) {
  struct Case {
    const char* what;
    bool mostRecent;
    bool children;
    int32_t aClients;
    std::u16string chosen;
  };
  const Case cases[] = {
      {"full, with children", true, true, 2, u"C"},
      {"not full", true, true, 1, u"A"},
      {"no children", true, false, 2, u"A"},
      {"least recently used", false, true, 2, u"A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecencyCluster* cluster = this->cluster(c.mostRecent, {u"A", u"B", u"C", u"D"});
    LbConnInst* a = instance(cluster, u"A");
    a->processCount.add(2);
    a->currentClients = c.aClients;
    instance(cluster, u"B")->processCount.add(1);
    instance(cluster, u"D")->state = LB_INST_FAILED;  // no process, but cannot take clients
    // The choice reads only how many children there are, so the local peer will do as one.
    if (c.children) cluster->children.append(&pool, cluster->localPeer);
    EXPECT_EQ(choose(cluster, {u"A", u"B", u"C", u"D"}), c.chosen);
    // The instance finally chosen is the one that moves: C jumps from third place to the head. The
    // least recently used algorithm sends A to the tail, which leaves B in front.
    EXPECT_EQ(order(cluster).front(), c.mostRecent ? c.chosen : u"B");
    // The switch is logged after the walk's own lines, so it is the last trace record if it took
    // place.
    bool switched = !logged(LOG_TRACE).empty() &&
                    logged(LOG_TRACE).back().find(u"Switching from connection") != std::u16string::npos;
    EXPECT_EQ(switched, c.chosen != u"A");
    // The logger is shared by the cases, and an old switch line must not count for the next one.
    algorithmLogger.records.clear();
  }
}

// B and C both have 1 process. Only a smaller number replaces the best so far, so C does not
// displace B.
TEST_F(RecencyTest, SpreadingKeepsTheEarlierOfEqualCandidatesAndRespectsTheirMaximum) {
  RecencyCluster* cluster = this->cluster(true, {u"A", u"B", u"C"});
  LbConnInst* a = instance(cluster, u"A");
  a->processCount.add(3);
  a->currentClients = 3;
  instance(cluster, u"B")->processCount.add(1);
  instance(cluster, u"C")->processCount.add(1);
  cluster->children.append(&pool, cluster->localPeer);
  EXPECT_EQ(choose(cluster, {u"A", u"B", u"C"}), u"B");
  // The first choice moved B to the head; this puts A back there, so the next walk picks the full
  // A and has to spread again.
  EXPECT_EQ(algorithmOf(cluster)->notify(cluster, a, LB_OP_CLIENTASSIGNED, nullptr), HQ_OK);
  // The maximum is held against the load of A, the instance being relieved, not against B's own
  // clients: 3 is not below 3, so B is out and C is taken.
  server(cluster, u"B")->maximumServers = 3;  // not above A's 3 clients
  EXPECT_EQ(choose(cluster, {u"A", u"B", u"C"}), u"C");
}

}  // namespace
}  // namespace hq::testing
