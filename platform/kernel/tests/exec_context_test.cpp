// Execution contexts: attaching threads the kernel does not know, nesting, and calls run
// through a context's runner on the calling thread.
#include <thread>

#include "platform/kernel/exec_contexts.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

// Records what a call sees from inside: the request, the current task and the context's attachment
// count. Both kernel and context must be set before a call, since runCall uses them unchecked; the
// fixed result shows that it ran.
class RecordingRunner final : public ExecRunner {
 public:
  void runCall(void* request, uint32_t* result) override {
    seen = request;
    taskDuringCall = kernel->hqTaskCurrent();
    attachedDuringCall = context->attached();
    *result = 0x2A;
  }
  HostKernel* kernel = nullptr;
  ExecContext* context = nullptr;
  void* seen = nullptr;
  HostTask* taskDuringCall = nullptr;
  uint32_t attachedDuringCall = 0;
};

using ExecContextTest = KernelTest;

// The thread that made the kernel already has a task, so the test starts a fresh one. Its task
// appears with the outer attachment, outlives the inner detach and goes with the outer detach,
// while the count runs 2, then 0.
TEST_F(ExecContextTest, UnknownThreadHasATaskForItsOutermostAttachment) {
  ExecContext* context = kernel_->hqExecCtxOpen("COM MTA", nullptr);
  std::thread([&] {
    EXPECT_EQ(kernel_->hqTaskCurrent(), nullptr);
    ExecAttach outer, inner;
    HostTask* task = kernel_->hqExecCtxAttach(&outer, nullptr, "COM MTA");
    // A failed ASSERT leaves only the lambda, so the thread is still joined.
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(kernel_->hqTaskCurrent(), task);
    EXPECT_EQ(kernel_->hqExecCtxAttach(&inner, nullptr, "COM MTA"), task);
    EXPECT_EQ(context->attached(), 2u);
    kernel_->hqExecCtxDetach(&inner);
    EXPECT_EQ(kernel_->hqTaskCurrent(), task);
    kernel_->hqExecCtxDetach(&outer);
    EXPECT_EQ(kernel_->hqTaskCurrent(), nullptr);
    EXPECT_EQ(context->attached(), 0u);
  }).join();
}

// Attaching must hand back the task the thread already has, and detaching must not take it away.
TEST_F(ExecContextTest, KnownThreadKeepsItsOwnTask) {
  HostTask* own = kernel_->hqTaskCurrent();
  ASSERT_NE(own, nullptr);
  ExecAttach attach;
  EXPECT_EQ(kernel_->hqExecCtxAttach(&attach, nullptr, "COM MTA"), own);
  kernel_->hqExecCtxDetach(&attach);
  EXPECT_EQ(kernel_->hqTaskCurrent(), own);
}

TEST_F(ExecContextTest, AttachWithoutRecordOrNameIsPostedAndRefused) {
  ExecAttach attach;
  EXPECT_EQ(kernel_->hqExecCtxAttach(nullptr, kernel_->statusSink(), "COM MTA"), nullptr);
  EXPECT_EQ(kernel_->hqExecCtxAttach(&attach, kernel_->statusSink(), nullptr), nullptr);
  // The refusals were posted to the kernel's sink, which also writes to the log, so the code can
  // be looked for there.
  EXPECT_NE(logText().find("[0x803fc003]"), std::string::npos);
}

// The context is first opened without a runner, so the next open may still supply one; after that
// a different runner is ignored and the same context comes back.
TEST_F(ExecContextTest, ContextIsOneByNameAndKeepsItsFirstRunner) {
  RecordingRunner first, second;
  ExecContext* context = kernel_->hqExecCtxOpen("COM MTA", nullptr);
  EXPECT_EQ(kernel_->hqExecCtxOpen("COM MTA", &first), context);
  EXPECT_EQ(kernel_->hqExecCtxOpen("COM MTA", &second), context);
  EXPECT_EQ(context->runner(), &first);
  EXPECT_NE(kernel_->hqExecCtxOpen("other", nullptr), context);
}

TEST_F(ExecContextTest, InvokeCallRunsOnTheCallingThreadAttached) {
  RecordingRunner runner;
  runner.kernel = kernel_.get();
  runner.context = kernel_->hqExecCtxOpen("COM MTA", &runner);
  int request = 0;
  uint32_t result = 0;
  // The new thread has no task of its own, so the one seen during the call must come from an
  // attachment made by invokeCall, and the count must be back at 0 afterwards. The join comes
  // before the checks because the thread writes to these locals.
  std::thread([&] { kernel_->invokeCall(runner.context, &request, &result, 0, 0); }).join();
  EXPECT_EQ(result, 0x2Au);
  EXPECT_EQ(runner.seen, &request);
  EXPECT_NE(runner.taskDuringCall, nullptr);
  EXPECT_EQ(runner.attachedDuringCall, 1u);
  EXPECT_EQ(runner.context->attached(), 0u);
}

TEST_F(ExecContextTest, InvokeCallWithoutRunnerIsUnexpected) {
  uint32_t result = 0;
  kernel_->invokeCall(kernel_->hqExecCtxOpen("bare", nullptr), nullptr, &result, 0, 0);
  EXPECT_EQ(result, 0x8000FFFFu);
  // Cleared so that the second check cannot pass on the value left by the first call.
  result = 0;
  kernel_->invokeCall(nullptr, nullptr, &result, 0, 0);
  EXPECT_EQ(result, 0x8000FFFFu);
}

}  // namespace
}  // namespace hq::test
