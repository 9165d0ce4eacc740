#include "runtime/clock/wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/kernel_factory.h"
#include "runtime/clock/tests/taskless_kernel.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq {
namespace {

TEST(WaitWithoutTask, AnswersNoTaskAtOnceForNullAndForTheKernelTable) {
  testing::TasklessKernel kernel;
  hqKernel = &kernel;
  // An unlimited wait would hang the test if the routine waited at all.
  std::thread caller([&] {
    EXPECT_EQ(hqWait(nullptr, 0, nullptr, nullptr, 0, -1), HQ_E_NO_TASK);
    EXPECT_EQ(hqWait(static_cast<HostKernel*>(&kernel), 0, nullptr, nullptr, 0, -1), HQ_E_NO_TASK);
  });
  caller.join();
  hqKernel = nullptr;
}

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    EventAttrs attrs;
    event = kernel->hqEventCreate(&attrs, nullptr, "waittest");
    ASSERT_NE(event, nullptr);
  }
  void TearDown() override {
    if (event) event->release();
    hqKernel = nullptr;
  }
  KernelHandle kernel;
  HostEvent* event = nullptr;
};

TEST_F(WaitTest, TimesOutWhenNothingIsPosted) {
  HostEvent* events[] = {event};
  EXPECT_EQ(hqWait(nullptr, 1, events, nullptr, 1, 20), HQ_E_TIMEOUT);
}

TEST_F(WaitTest, ThreadWithoutTaskOfItsOwnWaitsOnTheDefaultTask) {
  HostEvent* events[] = {event};
  Status status = 1;
  std::thread foreign([&] {
    status = hqWait(static_cast<HostKernel*>(kernel.get()), 1, events, nullptr, 1, 20);
  });
  foreign.join();
  EXPECT_EQ(status, HQ_E_TIMEOUT);
}

// The waiter blocks without limit: only the post from the other thread can end its wait. The
// poster lets the waiter get into its wait first (the outcome is the same either way).
TEST_F(WaitTest, PostFromAnotherThreadWakesTheWaiter) {
  HostEvent* events[] = {event};
  const pid_t waiter = gettid();
  std::thread poster([&] {
    testing::eventually([&] { return testing::threadSleeping(waiter); });
    event->hqEventPost(0);
  });
  EXPECT_EQ(hqWait(nullptr, 1, events, nullptr, 1, -1), HQ_OK);
  poster.join();
}

}  // namespace
}  // namespace hq
