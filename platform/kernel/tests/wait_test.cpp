/*
 * Covers events, the waits that tasks do on them, and threads the kernel creates. A wait ends when
 * an event is posted or when its time limit in milliseconds passes, with -1 for no limit. Where
 * timing between threads matters, the tests hold a thread with an event or poll until it sleeps,
 * rather than rely on fixed delays. Each test releases the events it made.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "hq/text.h"
#include "platform/kernel/tests/kernel_fixture.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class WaitTest : public KernelTest {
 protected:
  HostEvent* event(const char* name = "test") {
    return kernel_->hqEventCreate(nullptr, kernel_->statusSink(), name);
  }
};

TEST_F(WaitTest, EventCarriesItsCodeUntilReset) {
  HostEvent* e = event();
  uint32_t code = 99;
  EXPECT_EQ(e->hqEventGetCode(&code), HQ_E_NOT_POSTED);
  // A failed query must leave the caller's variable as it was.
  EXPECT_EQ(code, 99u);
  e->hqEventPost(0x803fc006);
  EXPECT_TRUE(e->isPosted());
  EXPECT_EQ(e->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, 0x803fc006u);
  e->hqEventReset();
  EXPECT_EQ(e->hqEventGetCode(&code), HQ_E_NOT_POSTED);
  e->release();
}

TEST_F(WaitTest, TimesOutAfterTheLimit) {
  HostEvent* e = event();
  HostTask* task = kernel_->hqTaskCurrent();
  ASSERT_NE(task, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(task->hqTaskWait(1, &e, nullptr, 1, 50), HQ_E_TIMEOUT);
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  e->release();
}

TEST_F(WaitTest, CountZeroSleepsForTheTime) {
  auto start = Clock::now();
  // With no events to wait for, the timeout is the expected way for the call to end.
  EXPECT_EQ(kernel_->defaultTask()->hqTaskWait(0, nullptr, nullptr, 0, 30), HQ_E_TIMEOUT);
  EXPECT_GE(Clock::now() - start, milliseconds(30));
}

TEST_F(WaitTest, PostFromAnotherThreadWakesAnUnlimitedWait) {
  HostEvent* events[2] = {event("a"), event("b")};
  // Taken here, on the waiting thread, because inside the lambda gettid() would give the poster's
  // id.
  const pid_t waiter = gettid();
  std::thread poster([&] {
    // The waiter gets into its wait first (the outcome is the same either way).
    testing::eventually([&] { return testing::threadSleeping(waiter); });
    events[1]->hqEventPost(42);
  });
  // One post is enough to end the wait: the second event carries 42 while the first stays
  // unposted.
  EXPECT_EQ(kernel_->hqTaskCurrent()->hqTaskWait(2, events, nullptr, 1, -1), HQ_OK);
  uint32_t code = 0;
  EXPECT_EQ(events[1]->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(events[0]->hqEventGetCode(&code), HQ_E_NOT_POSTED);
  poster.join();
  for (HostEvent* e : events) e->release();
}

// Whoever waits may release the event the moment it sees the post (a launch whose start event a
// grid thread posts does): the post must be done with the event by then.
TEST_F(WaitTest, EventReleasedAsSoonAsItIsSeenPosted) {
  for (int i = 0; i < 500; ++i) {
    HostEvent* e = event();
    std::thread poster([e] { e->hqEventPost(HQ_OK); });
    while (!e->isPosted()) std::this_thread::yield();
    // Releasing before join() is the point of the test: the poster may still be on its way out of
    // hqEventPost(). Joining first would remove that overlap, and the many rounds give it more
    // chances to occur.
    e->release();
    poster.join();
  }
}

TEST_F(WaitTest, AlreadyPostedEventReturnsAtOnce) {
  HostEvent* e = event();
  e->hqEventPost(7);
  // Even with a limit of 0, an event that is already posted must give HQ_OK and not a timeout.
  EXPECT_EQ(kernel_->defaultTask()->hqTaskWait(1, &e, nullptr, 1, 0), HQ_OK);
  e->release();
}

TEST_F(WaitTest, TasksBelongToKernelThreadsOnly) {
  EXPECT_NE(kernel_->hqTaskCurrent(), nullptr);  // the thread that made the kernel
  EXPECT_NE(kernel_->defaultTask(), nullptr);
  // Starts as a non-null dummy, so the null seen below must come from the call. It is not
  // dereferenced.
  HostTask* foreign = reinterpret_cast<HostTask*>(1);
  std::thread([&] { foreign = kernel_->hqTaskCurrent(); }).join();
  EXPECT_EQ(foreign, nullptr);
}

// Shared between the test and the thread it starts. The thread writes task and the test reads it
// only after the end event, by which time the thread is past the write.
struct ThreadProbe {
  HostKernel* kernel;
  HostTask* task = nullptr;
  HostEvent* go;
};

TEST_F(WaitTest, KernelThreadPostsStartAndEndAndHasATask) {
  HostEvent* start = event("start");
  HostEvent* end = event("end");
  ThreadProbe probe{kernel_.get(), nullptr, event("go")};
  ThreadSpec spec;
  spec.routine = [](void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    p->task = p->kernel->hqTaskCurrent();
    // Keeps the thread alive until the test posts go, so that the checks in between see it
    // running.
    p->task->hqTaskWait(1, &p->go, nullptr, 1, -1);
  };
  spec.argument = &probe;
  spec.startEvent = start;
  spec.endEvent = end;
  HostThread* thread = kernel_->hqThreadCreate(&spec, kernel_->statusSink(), "probe");
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(kernel_->hqTaskCurrent()->hqTaskWait(1, &start, nullptr, 1, -1), HQ_OK);
  EXPECT_FALSE(end->isPosted());
  EXPECT_EQ(thread->join(10), HQ_E_TIMEOUT);
  probe.go->hqEventPost(0);
  // Must come before the test returns, since the thread uses probe, which is on this stack.
  EXPECT_EQ(kernel_->hqTaskCurrent()->hqTaskWait(1, &end, nullptr, 1, -1), HQ_OK);
  thread->release();
  EXPECT_NE(probe.task, nullptr);
  EXPECT_NE(probe.task, kernel_->hqTaskCurrent());
  for (HostEvent* e : {start, end, probe.go}) e->release();
}

TEST_F(WaitTest, ThreadWithoutRoutineIsRefused) {
  ThreadSpec spec;
  EXPECT_EQ(kernel_->hqThreadCreate(&spec, kernel_->statusSink(), "none"), nullptr);
  ASSERT_FALSE(defaultSink().recentPosts().empty());
  EXPECT_EQ(defaultSink().recentPosts().back().msgId, HQ_E_INVALID_ARG);
}

}  // namespace
}  // namespace hq::test
