#include <cstring>
#include <thread>

#include "platform/kernel/mem_pool_impl.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class PoolTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pool_ = kernel_->hqPoolCreate(nullptr, kernel_->statusSink(), "test pool");
    ASSERT_NE(pool_, nullptr);
  }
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
  for (int i = 0; i < 100; ++i) pool_->hqPoolAlloc(static_cast<uint64_t>(i) * 7, i % 2 ? HQ_POOL_ZERO : 0);
  void* freed = pool_->hqPoolAlloc(10, 0);
  pool_->hqPoolFree(freed);
  EXPECT_EQ(dynamic_cast<MemPoolImpl*>(pool_)->blockCount(), 100u);
  // The leak checker proves the rest at exit.
}

TEST_F(PoolTest, ForeignBlocksAreLeftAlone) {
  MemPool* other = kernel_->hqPoolCreate(nullptr, nullptr, "other");
  void* theirs = other->hqPoolAlloc(16, 0);
  pool_->hqPoolFree(theirs);
  EXPECT_EQ(pool_->hqPoolRealloc(theirs, 32, 0), nullptr);
  std::memset(theirs, 1, 16);  // still alive: AddressSanitizer would object otherwise
  other->hqPoolDestroy();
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
  std::thread writer([&] {
    EXPECT_EQ(lock->hqLockAcquire(1, 1), HQ_OK);
    got = true;
    lock->hqLockRelease();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  lock->hqLockRelease();
  lock->hqLockRelease();
  writer.join();
  EXPECT_TRUE(got);
  lock->release();
}

}  // namespace
}  // namespace hq::test
