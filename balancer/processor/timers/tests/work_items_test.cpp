// Work items of "LBThrdPuddle": queueing holds the item's cluster, the work routine runs the item,
// frees it, lets the cluster go and calls the completion, whatever the item's kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balancer/model/lb_clock.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "balancer/testsupport/lb_held_pool.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"

namespace hq::testing {
namespace {

// The callback captures nothing: it finds its counter by casting `self` down, which holds only
// while the pointer handed to the work routine is that of a CountingCompletion.
struct CountingCompletion : WorkCompletion {
  CountingCompletion() {
    complete = [](WorkCompletion* self) -> Status {
      ++static_cast<CountingCompletion*>(self)->calls;
      return HQ_OK;
    };
  }
  int calls = 0;
};

// Each test starts with one cluster and its local peer, and with a processor whose queued items
// land in `workers` and stay there until runAll().
class WorkItemsTest : public LbModelTest {
 protected:
  // The machine is made before the host and the host before the peer, because each is an argument
  // of the next. Passing true makes the peer the cluster's localPeer.
  void SetUp() override {
    LbModelTest::SetUp();
    processor.puddle = &workers;
    cluster = model().cluster(u"LS1");
    LbMachine* machine = model().machine(u"h1");
    peer = model().peer(cluster, machine, model().host(u"HT1", u"Hatcher 1", machine), true);
  }
  // Detaches the pool before the base tear-down, which therefore never reaches the fixture's own
  // `workers` through the processor.
  void TearDown() override {
    processor.puddle = nullptr;
    LbModelTest::TearDown();
  }
  // Runs every queued item as a pool thread would.
  void runAll() {
    // Items run on the calling thread in queue order and share one completion, so `done.calls`
    // equals the number of items run. The routine frees each item, which leaves dangling pointers
    // in the list until it is cleared.
    for (LbWorkItem* item : workers.items) lbPuddleWork(&processor, item, &workers, &done);
    workers.items.clear();
  }

  HeldPool workers;
  CountingCompletion done;
  LbCluster* cluster = nullptr;
  LbPeer* peer = nullptr;
};

TEST_F(WorkItemsTest, AQueuedItemHoldsItsClusterUntilItHasRun) {
  // Taken before queueing, so that equality at the end shows the queued copy was given back too.
  size_t blocks = pool.live();
  LbWorkItem item;
  item.kind = LB_WORK_JOIN;
  item.cluster = cluster;
  item.peer = peer;
  item.firstPass = 1;
  // The caller's item is only a template: it may go out of scope as soon as this returns, as it
  // does in the tests that queue from a loop.
  ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
  ASSERT_EQ(workers.items.size(), 1u);
  LbWorkItem* queued = workers.items[0];
  EXPECT_EQ(queued->kind, LB_WORK_JOIN);
  EXPECT_EQ(queued->peer, peer);
  EXPECT_EQ(queued->firstPass, 1);
  // The test never sets `holder`; queueing fills it in with the cluster it took the hold on.
  EXPECT_EQ(queued->holder, cluster);
  EXPECT_EQ(cluster->holds.get(), 1);
  // `queued` is dangling after this call, so the remaining checks look only at the cluster, the
  // completion and the pool.
  runAll();
  EXPECT_EQ(cluster->holds.get(), 0);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(pool.live(), blocks);
}

TEST_F(WorkItemsTest, AnItemThatCannotBeQueuedLeavesNothingBehind) {
  // Each row sets up one reason for refusal, and the end of the loop body undoes it so that the
  // next row meets only its own.
  struct Case {
    const char* what;
    Status expected;
  } cases[] = {
      {"pool refuses", HQ_E_POOL_SHUT_DOWN},
      {"no pool", HQ_E_POOL_SHUT_DOWN},
      {"stop holds the state lock", LB_E_STATE_STOPPED},
      {"out of memory", HQ_E_NOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t blocks = pool.live();
    std::string what = c.what;
    if (what == "pool refuses") workers.refusal = HQ_E_POOL_SHUT_DOWN;
    if (what == "no pool") processor.puddle = nullptr;
    // The lock is held by the very thread that queues, so nobody could release it during a wait:
    // the call has to give up with a status instead.
    if (what == "stop holds the state lock") processor.stateLock->hqLockAcquire(1, 1);
    if (what == "out of memory") pool.failAllocation(1);
    LbWorkItem item;
    item.kind = LB_WORK_RETRY_PEER;
    item.peer = peer;
    EXPECT_EQ(lbQueueWork(&processor, &sink, cluster, item), c.expected);
    // A failed call must leave no item, no hold and no block, whichever step failed. A leftover
    // hold would have no item to let it go.
    EXPECT_TRUE(workers.items.empty());
    EXPECT_EQ(cluster->holds.get(), 0);
    EXPECT_EQ(pool.live(), blocks);
    if (what == "stop holds the state lock") processor.stateLock->hqLockRelease();
    workers.refusal = HQ_OK;
    processor.puddle = &workers;
    pool.failAllocation(0);
  }
}

TEST_F(WorkItemsTest, KindsNobodyMakesAreFreedAndCompleted) {
  size_t blocks = pool.live();
  // The two kinds stand for a value close to the known ones and one far away. Both must still go
  // through the common end of the routine, or their hold and memory would stay.
  for (uint32_t kind : {6u, 77u}) {
    LbWorkItem item;
    item.kind = kind;
    item.cluster = cluster;
    item.peer = peer;
    item.argument = 3;
    ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
  }
  // Holds are counted per item, not per cluster: two queued items give 2.
  EXPECT_EQ(cluster->holds.get(), 2);
  runAll();
  EXPECT_EQ(done.calls, 2);
  EXPECT_EQ(cluster->holds.get(), 0);
  EXPECT_EQ(pool.live(), blocks);
  EXPECT_TRUE(sink.posts.empty());
}

// A join that settles the cluster posts "ConnReady", but only for the start that queued it.
TEST_F(WorkItemsTest, ASettlingJoinPostsConnReadyForItsOwnStartOnly) {
  processor.state = LB_STATE_RUNNING;
  processor.startStamp = 42.5;
  // With startStamp 42.5, the item stamped 1.0 belongs to another start: it still makes this
  // hatcher the parent but leaves the event alone. The item stamped 42.5 does both.
  for (double stamp : {1.0, 42.5}) {
    SCOPED_TRACE(stamp);
    // Both results of the previous pass are cleared, so each stamp is judged on its own effect.
    cluster->isParent = 0;
    cluster->connReady->hqEventReset();
    LbWorkItem item;
    item.kind = LB_WORK_JOIN;
    item.cluster = cluster;
    item.peer = peer;  // the local peer in a second pass: this hatcher takes the parent role
    item.stamp = stamp;
    ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
    runAll();
    EXPECT_EQ(cluster->isParent, 1);
    EXPECT_EQ(cluster->connReady->isPosted(), stamp == 42.5);
  }
}

// The state stays running, so the stop request alone must cause the skip. Skipped items still owe
// their clean-up and completion.
TEST_F(WorkItemsTest, PeerWorkQueuedBeforeAStopIsSkipped) {
  processor.state = LB_STATE_RUNNING;
  processor.stopRequested = 1;
  int strings = contexts.stringsHeld;
  for (uint32_t kind : {LB_WORK_JOIN, LB_WORK_SEND, LB_WORK_RESET, LB_WORK_DISCONNECT}) {
    LbWorkItem item;
    item.kind = kind;
    item.cluster = cluster;
    item.peer = peer;
    // The string is made after `strings` was read, so the final count matches only if the skipped
    // send frees its message.
    if (kind == LB_WORK_SEND) item.message = model().string(u"<Message/>");
    ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
  }
  runAll();
  EXPECT_EQ(done.calls, 4);
  // A join that really ran would have set this to 1, as the settling join does.
  EXPECT_EQ(cluster->isParent, 0);
  EXPECT_EQ(contexts.stringsHeld, strings);
  EXPECT_EQ(cluster->holds.get(), 0);
  processor.stopRequested = 0;
}

TEST_F(WorkItemsTest, AMessageItemFreesItsMessage) {
  int strings = contexts.stringsHeld;
  LbWorkItem item;
  item.kind = LB_WORK_SEND;
  item.peer = peer;
  item.message = model().string(u"<Message/>");
  ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
  runAll();
  EXPECT_EQ(contexts.stringsHeld, strings);
  EXPECT_EQ(done.calls, 1);
}

TEST_F(WorkItemsTest, ARetryItemSchedulesThePeersNextContact) {
  LbWorkItem item;
  item.kind = LB_WORK_RETRY_PEER;
  item.peer = peer;
  // Read before queueing, so it is a lower bound for the time at which the item runs. The check is
  // for at least 60000 ms, one minute, later and has no upper limit, since the clock may move on.
  uint64_t before = lbNowMs();
  ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
  runAll();
  EXPECT_GE(peer->nextAttemptMs, before + 60000);
  EXPECT_EQ(done.calls, 1);
}

// On the pool's own threads every item runs once, and the shut-down (which a stop makes before
// any teardown) returns only when they all ran and let their cluster go.
TEST_F(WorkItemsTest, ThePoolsThreadsRunEveryItemBeforeItsShutDownReturns) {
  auto* service = static_cast<WorkerPoolService*>(kernel.hqExtLoad(u"hqepdl", 6, &sink));
  ASSERT_NE(service, nullptr);
  WorkerPoolAttrs attrs;
  attrs.threadCount = 4;
  attrs.routine = lbPuddleWork;
  // Converted to the base pointer before it becomes the context, because the work routine takes
  // its processor as LbProcessor.
  attrs.context = static_cast<LbProcessor*>(&processor);
  WorkerPool* threads = service->createPool(&attrs, &sink, "LBThrdPuddle");
  ASSERT_NE(threads, nullptr);
  processor.puddle = threads;
  size_t blocks = pool.live();
  constexpr int kItems = 200;
  for (int i = 0; i < kItems; ++i) {
    LbWorkItem item;
    // Even numbers join and odd ones retry, 100 of each, all on the same peer and cluster, so the
    // four threads compete for them.
    item.kind = i % 2 ? LB_WORK_RETRY_PEER : LB_WORK_JOIN;
    item.peer = peer;
    ASSERT_EQ(lbQueueWork(&processor, &sink, cluster, item), HQ_OK);
  }
  // The shut-down waits for the items while this thread holds the state lock. An item that blocked
  // on that lock would therefore never finish, and the test would hang.
  processor.stateLock->hqLockAcquire(1, 1);
  threads->shutdown(0, 0, 0);
  threads->release();
  // Cleared while the lock is still held, so that later queueing finds no pool instead of a
  // released one.
  processor.puddle = nullptr;
  processor.stateLock->hqLockRelease();
  service->release();
  EXPECT_EQ(cluster->holds.get(), 0);
  EXPECT_EQ(pool.live(), blocks);
  LbWorkItem late;
  EXPECT_EQ(lbQueueWork(&processor, &sink, cluster, late), HQ_E_POOL_SHUT_DOWN);
}

}  // namespace
}  // namespace hq::testing
