// Instance locks: the parent before the process instance, nothing left held by a lock that fails,
// and threads that lock a pair both ways through them never deadlock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "balancer/algsupport/tests/connection_fixture.h"

namespace hq::testing {
namespace {

class ConnectionLockTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    withProcessList(instance);
    const uint8_t uuid[16] = {7};
    ASSERT_EQ(lbalgAddProcInst(&processor, instance, uuid, &process), HQ_OK);
  }
  // Whether another thread could take the lock at once.
  static bool isFree(HostLock* lock) {
    bool free = false;
    std::thread([&] {
      free = lock->hqLockAcquire(1, 0) == HQ_OK;
      if (free) lock->hqLockRelease();
    }).join();
    return free;
  }

  LbConnInst* process = nullptr;
};

TEST_F(ConnectionLockTest, TheParentIsTakenWithItsProcessInstanceAndReleasedAfterIt) {
  ASSERT_EQ(lbalgConnInstLock(process, 1, 1, 1), HQ_OK);
  EXPECT_FALSE(isFree(instance->lock));
  EXPECT_FALSE(isFree(process->lock));
  ASSERT_EQ(lbalgConnInstUnlock(process, 1), HQ_OK);
  EXPECT_TRUE(isFree(instance->lock));
  EXPECT_TRUE(isFree(process->lock));

  ASSERT_EQ(lbalgConnInstLock(process, 1, 1, 0), HQ_OK);
  EXPECT_TRUE(isFree(instance->lock));
  ASSERT_EQ(lbalgConnInstUnlock(process, 0), HQ_OK);
}

TEST_F(ConnectionLockTest, ABusyLockFailsWithoutLeavingTheOtherHeld) {
  for (LbConnInst* held : {process, instance}) {
    ASSERT_EQ(held->lock->hqLockAcquire(1, 1), HQ_OK);
    std::thread([&] { EXPECT_NE(lbalgConnInstLock(process, 1, 0, 1), HQ_OK); }).join();
    held->lock->hqLockRelease();
    EXPECT_TRUE(isFree(instance->lock));
    EXPECT_TRUE(isFree(process->lock));
  }
}

TEST_F(ConnectionLockTest, AnInstanceWithoutALockNeedsNone) {
  LbConnInst bare{};
  EXPECT_EQ(lbalgConnInstLock(&bare, 1, 1, 1), HQ_OK);
  EXPECT_EQ(lbalgConnInstUnlock(&bare, 1), HQ_OK);
}

TEST_F(ConnectionLockTest, ThreadsLockingTheParentAloneOrWithItsProcessInstanceShareOneCount) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  int count = 0;  // guarded by the parent's lock, which both kinds of locker take
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LbConnInst* target = t % 2 ? process : instance;
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(lbalgConnInstLock(target, 1, 1, 1), HQ_OK);
        ++count;
        lbalgConnInstUnlock(target, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(count, kThreads * kRounds);
}

}  // namespace
}  // namespace hq::testing
