/*
 * Exercises the kernel's memory pools and host locks through the interfaces that the kernel hands
 * out. Each pool test works on one pool that the fixture creates before the body and destroys
 * after it, so blocks a test leaves allocated go with the pool. Where the number of live blocks
 * matters, the test casts the pool to its implementation class, which has the count. The lock
 * tests create their own locks and bring in a second thread to compete with the holder.
 */
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel/mem_pool_impl.h"
#include "platform/kernel/tests/kernel_fixture.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::test {
namespace {

class PoolTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool_ = kernel_->hqPoolCreate(nullptr, kernel_->statusSink(), "test pool");
    ASSERT_NE(pool_, nullptr);
  }
  // Runs even when an ASSERT in SetUp() stopped the test, hence the null check. The pool goes
  // first, while the kernel that made it still exists.
  void TearDown() override {
    if (pool_) pool_->hqPoolDestroy();
    KernelTest::TearDown();
  }
  MemPool* pool_ = nullptr;
};

bool allZero(const void* block, size_t size) {
  auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i]) return false;
  return true;
}

TEST_F(PoolTest, ZeroFlagZeroFillsAllocationAndGrowth) {
  void* block = pool_->hqPoolAlloc(64, HQ_POOL_ZERO);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(allZero(block, 64));
  // A nonzero pattern separates the copied part from the new part: after growth, bytes 0 to 63
  // must still be 0xAB and bytes 64 to 4095 must be 0.
  std::memset(block, 0xAB, 64);
  auto* grown = static_cast<unsigned char*>(pool_->hqPoolRealloc(block, 4096, HQ_POOL_ZERO));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(grown[i], 0xAB) << i;
  EXPECT_TRUE(allZero(grown + 64, 4096 - 64));
}

TEST_F(PoolTest, ReallocKeepsContentWhenShrinking) {
  auto* block = static_cast<char*>(pool_->hqPoolAlloc(32, 0));
  std::memcpy(block, "0123456789", 10);
  auto* shrunk = static_cast<char*>(pool_->hqPoolRealloc(block, 10, 0));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(std::memcmp(shrunk, "0123456789", 10), 0);
}

TEST_F(PoolTest, DestroyFreesEveryBlockStillHeld) {
  // Sizes run from 0 to 99 * 7 = 693, with the zero flag on every odd i. The request for 0 bytes
  // must count as a held block as well, or the total below would be 99.
  for (int i = 0; i < 100; ++i) pool_->hqPoolAlloc(static_cast<uint64_t>(i) * 7, i % 2 ? HQ_POOL_ZERO : 0);
  // One more block, allocated and freed again, must leave the count at 100.
  void* freed = pool_->hqPoolAlloc(10, 0);
  pool_->hqPoolFree(freed);
  EXPECT_EQ(dynamic_cast<MemPoolImpl*>(pool_)->blockCount(), 100u);
  // The leak checker proves the rest at exit.
}

TEST_F(PoolTest, ForeignBlocksAreLeftAlone) {
  MemPool* other = kernel_->hqPoolCreate(nullptr, nullptr, "other");
  void* theirs = other->hqPoolAlloc(16, 0);
  // A free through the wrong pool has to do nothing and a realloc has to return null, so the block
  // still belongs to the other pool, whose destruction frees it.
  pool_->hqPoolFree(theirs);
  EXPECT_EQ(pool_->hqPoolRealloc(theirs, 32, 0), nullptr);
  std::memset(theirs, 1, 16);  // still alive: AddressSanitizer would object otherwise
  other->hqPoolDestroy();
}

// Pointers the pool never handed out, or no longer holds, are refused; its own blocks stay intact.
TEST_F(PoolTest, StrayAndFreedPointersAreRefused) {
  auto* mine = static_cast<unsigned char*>(pool_->hqPoolAlloc(256, HQ_POOL_ZERO));
  void* plain = std::malloc(64);
  void* freed = pool_->hqPoolAlloc(32, 0);
  pool_->hqPoolFree(freed);
  // The tested pointer lies 32 bytes into an aligned array, so it has storage on both sides and
  // its alignment alone does not mark it as foreign.
  alignas(16) unsigned char local[64] = {};
  const struct {
    const char* name;
    void* pointer;
  } cases[] = {
      {"inside one of its blocks", mine + 64},
      {"inside one of its blocks, unaligned", mine + 3},
      {"a plain malloc block", plain},
      {"a block it already freed", freed},
      {"a stack buffer", local + 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pool_->hqPoolRealloc(c.pointer, 512, 0), nullptr);
    pool_->hqPoolFree(c.pointer);
    // The one block left is mine. A refused free that dropped it, or a refused realloc that added
    // a block, would change the count.
    EXPECT_EQ(dynamic_cast<MemPoolImpl*>(pool_)->blockCount(), 1u);
  }
  EXPECT_TRUE(allZero(mine, 256));
  // The test still owns this block; had the pool freed it, this would be a double free.
  std::free(plain);
}

TEST_F(PoolTest, BlocksAreAlignedForAnyType) {
  for (uint64_t size : {0, 1, 7, 24, 100, 4096}) {
    SCOPED_TRACE(size);
    void* block = pool_->hqPoolAlloc(size, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    // The new sizes are mostly not multiples of the alignment: 0 becomes 5, 7 becomes 26 and 4096
    // becomes 12293.
    block = pool_->hqPoolRealloc(block, size * 3 + 5, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  }
}

// Free and realloc of blocks among many live ones: the neighbours stay linked and whole, and the
// pool still holds exactly the rest.
TEST_F(PoolTest, FreeAndReallocInALargePool) {
  constexpr size_t kBlocks = 100000;
  std::vector<uint32_t*> blocks(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks[i] = static_cast<uint32_t*>(pool_->hqPoolAlloc(sizeof(uint32_t) * 2, 0));
    ASSERT_NE(blocks[i], nullptr);
    // Both words hold the index, so a block that was overwritten or mixed up with another no
    // longer matches its position.
    blocks[i][0] = blocks[i][1] = static_cast<uint32_t>(i);
  }
  // Of each three blocks in a row, the middle one is freed, the first is then grown and the third
  // is left alone, so both operations happen right beside blocks that stay in the pool.
  for (size_t i = 1; i < kBlocks; i += 3) pool_->hqPoolFree(blocks[i]);
  for (size_t i = 0; i < kBlocks; i += 3) {
    auto* grown = static_cast<uint32_t*>(pool_->hqPoolRealloc(blocks[i], 64, HQ_POOL_ZERO));
    ASSERT_NE(grown, nullptr);
    ASSERT_EQ(grown[1], i);
    // The old block had 8 bytes, which are kept; the other 56 are new and must be zero.
    ASSERT_TRUE(allZero(grown + 2, 64 - 8));
    blocks[i] = grown;
  }
  // Counts the indexes 1, 4, 7 up to 99997: (99999 + 2) / 3 = 33333, which leaves 66667 blocks.
  const size_t freed = (kBlocks - 1 + 2) / 3;
  EXPECT_EQ(dynamic_cast<MemPoolImpl*>(pool_)->blockCount(), kBlocks - freed);
  for (size_t i = 2; i < kBlocks; i += 3) ASSERT_EQ(blocks[i][0], i);
  // Destroying the pool frees the rest; the leak checker proves it at exit.
}

class LockTest : public KernelTest {};

struct LockCase {
  const char* name;
  uint8_t firstExclusive;
  uint8_t secondExclusive;
  Status second;
};

TEST_F(LockTest, NoWaitAcquireAgainstAHolder) {
  const LockCase cases[] = {
      {"shared then shared", 0, 0, HQ_OK},
      {"shared then exclusive", 0, 1, HQ_E_LOCK_BUSY},
      {"exclusive then shared", 1, 0, HQ_E_LOCK_BUSY},
      {"exclusive then exclusive", 1, 1, HQ_E_LOCK_BUSY},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostLock* lock = kernel_->hqLockCreate(nullptr, nullptr, nullptr);
    ASSERT_EQ(lock->hqLockAcquire(c.firstExclusive, 1), HQ_OK);
    Status second = 0;
    // The holder is this thread, so the second request comes from another. It asks not to wait, so
    // a busy lock answers at once, and join() makes the result visible here.
    std::thread([&] {
      second = lock->hqLockAcquire(c.secondExclusive, 0);
      if (second == HQ_OK) lock->hqLockRelease();
    }).join();
    EXPECT_EQ(second, c.second);
    lock->hqLockRelease();
    EXPECT_EQ(lock->hqLockAcquire(1, 0), HQ_OK) << "the release must leave the lock free";
    lock->hqLockRelease();
    lock->release();
  }
}

TEST_F(LockTest, WaitingExclusiveGetsTheLockAfterSharedHoldersLeave) {
  HostLock* lock = kernel_->hqLockCreate(nullptr, nullptr, "w");
  ASSERT_EQ(lock->hqLockAcquire(0, 1), HQ_OK);
  ASSERT_EQ(lock->hqLockAcquire(0, 1), HQ_OK);
  std::atomic<bool> got{false};
  std::atomic<pid_t> writerThread{0};
  std::thread writer([&] {
    writerThread = gettid();
    EXPECT_EQ(lock->hqLockAcquire(1, 1), HQ_OK);
    got = true;
    lock->hqLockRelease();
  });
  // A writer the lock let in at once would not sleep: it says so by taking the lock.
  EXPECT_TRUE(testing::eventually([&] {
    // The id is 0 until the writer has stored its own, so the sleep check has to wait for it.
    // Testing got as well ends the polling early if the lock was wrongly granted.
    return got || (writerThread != 0 && testing::threadSleeping(writerThread));
  }));
  EXPECT_FALSE(got);
  // The two shared holds were taken one by one and need a release each before the writer can get
  // in.
  lock->hqLockRelease();
  lock->hqLockRelease();
  writer.join();
  EXPECT_TRUE(got);
  lock->release();
}

}  // namespace
}  // namespace hq::test
