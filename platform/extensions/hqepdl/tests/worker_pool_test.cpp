// The worker pool loaded as production loads it: through a kernel, by name.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "hq/hqepdl.h"
#include "platform/kernel/kernel_factory.h"

namespace hq {
namespace {

// What the routine saw, shared by all threads of a pool. The mutex guards both vectors;
// completions is atomic because it is counted outside the lock.
struct Record {
  std::mutex mutex;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  std::atomic<int> completions{0};
};

// Runs on the pool's threads and owns the item it is given: it notes the value and the thread,
// then frees the item.
Status recordItem(void* context, void* item, WorkerPool*, WorkCompletion* completion) {
  auto* record = static_cast<Record*>(context);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->seen.push_back(*static_cast<int*>(item));
    record->threads.push_back(std::this_thread::get_id());
  }
  delete static_cast<int*>(item);
  record->completions++;
  return completion->complete(completion);
}

// Loads the extension afresh for each test and keeps the record its pools write to.
class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    // The 6 is the length of the name in characters.
    ExtModuleHeader* ext = kernel_->hqExtLoad(u"hqepdl", 6, nullptr);
    ASSERT_NE(ext, nullptr);
    service_ = static_cast<WorkerPoolService*>(ext);
  }
  void TearDown() override {
    // SetUp may have stopped before service_ was set, and TearDown runs even then. The service is
    // released here, before the kernel_ member is destroyed.
    if (service_) service_->release();
  }

  // The pool's threads write to record_, so each test releases its pool before the fixture goes
  // away.
  WorkerPool* makePool(uint32_t threads) {
    WorkerPoolAttrs attrs;
    attrs.threadCount = threads;
    attrs.routine = recordItem;
    attrs.context = &record_;
    attrs.flags = 0x80000000u;
    return service_->createPool(&attrs, nullptr, "test pool");
  }

  KernelHandle kernel_;
  WorkerPoolService* service_ = nullptr;
  Record record_;
};

// With several threads the order is open, so the test counts how often each value was seen.
TEST_F(WorkerPoolTest, EveryQueuedItemRunsOnceBeforeShutdownReturns) {
  WorkerPool* pool = makePool(4);
  ASSERT_NE(pool, nullptr);
  constexpr int kItems = 2000;
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(pool->queue(new int(i), 0, 0, nullptr), HQ_OK);
  // Shutdown lets the threads empty the queue and joins them, so record_ can be read below without
  // its lock.
  ASSERT_EQ(pool->shutdown(0, 0, 0), HQ_OK);

  std::vector<int> counts(kItems, 0);
  for (int value : record_.seen) counts[value]++;
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(counts[i], 1) << "item " << i;
  EXPECT_EQ(record_.completions.load(), kItems);
  pool->release();
}

// Items leave the queue in the order they came, but only a single thread also makes them run in
// that order.
TEST_F(WorkerPoolTest, OneThreadRunsItemsInQueueOrderOnOneThread) {
  WorkerPool* pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(pool->queue(new int(i), 0, 0, nullptr), HQ_OK);
  pool->shutdown(0, 0, 0);
  ASSERT_EQ(record_.seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(record_.seen[i], i);
  for (auto id : record_.threads) EXPECT_EQ(id, record_.threads.front());
  EXPECT_NE(record_.threads.front(), std::this_thread::get_id());
  pool->release();
}

TEST_F(WorkerPoolTest, ShutDownPoolRefusesItemsAndLeavesThemToTheCaller) {
  WorkerPool* pool = makePool(2);
  ASSERT_NE(pool, nullptr);
  pool->shutdown(0, 0, 0);
  int* item = new int(7);
  EXPECT_EQ(pool->queue(item, 0, 0, nullptr), HQ_E_POOL_SHUT_DOWN);
  // The refused item never entered the queue, so no routine will free it.
  delete item;
  EXPECT_EQ(pool->shutdown(0, 0, 0), HQ_OK);  // a second shutdown has nothing left to do
  pool->release();
  EXPECT_TRUE(record_.seen.empty());
}

TEST_F(WorkerPoolTest, ReleaseWithoutShutdownStillRunsQueuedItems) {
  WorkerPool* pool = makePool(3);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 50; ++i) pool->queue(new int(i), 0, 0, nullptr);
  // release shuts the pool down first and so waits for the queued items; the pool must not be
  // touched afterwards.
  pool->release();
  EXPECT_EQ(record_.seen.size(), 50u);  // and nothing leaks: the items were freed by the routine
}

TEST_F(WorkerPoolTest, RefusesAttributesWithoutRoutineAndNullItems) {
  WorkerPoolAttrs attrs;
  attrs.threadCount = 1;
  // The routine was never set in attrs, and createPool refuses attributes without one.
  EXPECT_EQ(service_->createPool(&attrs, nullptr, "no routine"), nullptr);
  EXPECT_EQ(service_->createPool(nullptr, nullptr, "no attributes"), nullptr);

  WorkerPool* pool = makePool(1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->queue(nullptr, 0, 0, nullptr), HQ_E_INVALID_ARG);
  pool->release();
}

}  // namespace
}  // namespace hq
