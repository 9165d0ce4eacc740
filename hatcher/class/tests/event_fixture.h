// A component record with its two event sources, firing on a kernel of the test's making, and
// the in-process sinks the event tests advise.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/event_firers.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/recording_logger.h"

namespace hq::testing {

inline constexpr RuxUuid kServer = ruxUuidFromText("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Keeps what it was handed and on which thread; answers the status the test gives it.
class RecordingEventSink final : public EventSink {
 public:
  explicit RecordingEventSink(Status answer = HQ_OK) : answer_(answer) {}
  Status onEvent(const EventCall& call) override {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    threads.push_back(std::this_thread::get_id());
    return answer_;
  }
  std::mutex mutex;
  std::vector<EventCall> calls;
  std::vector<std::thread::id> threads;

 private:
  Status answer_;
};

// Holds the queue's thread inside its first delivery until the test opens it.
class GateSink final : public EventSink {
 public:
  Status onEvent(const EventCall&) override {
    opened.wait();
    return HQ_OK;
  }
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

class EventFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(kernelConfig);
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    LockAttrs attrs;
    component.lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
    component.compRef = &compRef;
    compRef.component = &component;
    for (ShtcEvent e : {ShtcEvent::kServerEnd, ShtcEvent::kServerFailed, ShtcEvent::kServerStart})
      component.hatcherEvents.setEventLogger(e, &logger);
    component.logEvents.setEventLogger(ShtcEvent::kEventLogged, &logger);
    ctx.appLogger = &callerLogger;
  }
  void TearDown() override {
    drain();
    component.lock->release();
    hqKernel = nullptr;
  }
  // Delivers every queued call (the queue ends with the component).
  void drain() {
    component.hatcherEvents.componentEnding(&ctx);
    component.logEvents.componentEnding(&ctx);
  }

  KernelConfig kernelConfig;  // set before SetUp for a kernel of other settings
  KernelHandle kernel;
  RecordingLogger logger{LOG_ERROR};  // traces off: the queue's thread may write failures
  RecordingLogger callerLogger{LOG_ERROR};
  Component component;
  CompRef compRef;
  CallCtx ctx;
};

}  // namespace hq::testing
