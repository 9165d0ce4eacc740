// The life of a ServerHatcher component: ClassNew and the component destructor in their order on
// a recording runtime, the end of a component waiting for the calls that hold its lock, one
// component per process, and the operator's "bye" and "refresh" reaching a started component
// through its interfaces as the internal caller.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/component_gate.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/tests/recording_call_status.h"
#include "hatcher/class/tests/recording_logger.h"
#include "hatcher/core/operator/operator_protocol.h"
#include "hatcher/core/tests/started_hatcher.h"
#include "hq/hqruxpeb.h"
#include "hq/rux_server_services.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// A component whose lock a call can hold, on a reference no runtime made.
struct LockedComponent {
  explicit LockedComponent(HostKernel* kernel) {
    LockAttrs attrs;
    component.lock = kernel->hqLockCreate(&attrs, nullptr, "woisem");
    component.compRef = &ref;
    ref.component = &component;
  }
  ~LockedComponent() { component.lock->release(); }
  Component component;
  CompRef ref;
};

class ComponentGate : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
  }
  KernelHandle kernel;
};

// The close clears the component at once (later calls find none) but returns only once the call
// that holds the lock has left: the lock is never destroyed under a holder.
TEST_F(ComponentGate, CloseWaitsForTheCallsThatHoldTheLock) {
  LockedComponent c(kernel.get());
  ASSERT_EQ(shtcComponentEnter(&c.ref), &c.component);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    shtcComponentClose(&c.ref, &c.component);
    closed = true;
  });
  while (shtcComponentOf(&c.ref)) std::this_thread::yield();
  EXPECT_EQ(shtcComponentEnter(&c.ref), nullptr);  // a call that comes now answers 8
  EXPECT_FALSE(closed.load());                     // nothing ends under the holder
  shtcComponentLeave(&c.component);
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(c.component.lock->hqLockAcquire(1, 0), HQ_OK) << "the close left the lock held";
  c.component.lock->hqLockRelease();
}

// Many callers enter and leave while the component ends: each either held the lock before the
// end began (and the end waited for it) or found no component; none holds it afterwards.
TEST_F(ComponentGate, CallersRacingTheCloseNeverOutliveIt) {
  LockedComponent c(kernel.get());
  std::atomic<bool> go{false};
  std::atomic<int> entered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i)
        if (Component* held = shtcComponentEnter(&c.ref)) {
          ++entered;
          shtcComponentLeave(held);
        }
    });
  go = true;
  while (entered.load() < 100) std::this_thread::yield();
  shtcComponentClose(&c.ref, &c.component);
  EXPECT_EQ(c.component.lock->hqLockAcquire(1, 0), HQ_OK);
  c.component.lock->hqLockRelease();
  for (std::thread& t : callers) t.join();
}

// The class's two loggers record; every method logger is a silent one.
class RecordingLoggers final : public LoggerService {
 public:
  RecordingLoggers(Logger* real, std::vector<Record>* records)
      : real_(real), app_("app", real, records), arm_("arm", real, records),
        method_("method", real, records) {
    app_.ownLevel = LOG_DEBUG;
    arm_.ownLevel = LOG_DEBUG;
    method_.ownLevel = LOG_FATAL;
  }
  Logger* hqLoggerByName(const char16_t* name, uint32_t length) override {
    std::u16string_view n(name, length);
    if (n == u"App.ServerHatcher") return &app_;
    if (n == u"Perf.ARM.Rux.ServerHatcher") return &arm_;
    return &method_;
  }
  Logger* hqLoggerByNameEx(const char16_t* name, uint32_t length, StatusSink*) override {
    return hqLoggerByName(name, length);
  }
  Logger* defaultLogger() override { return real_; }
  DiagContext* hqDiagContext(uint32_t) override { return nullptr; }
  void setLevel(const char16_t*, uint32_t, uint32_t) override {}

 private:
  Logger* real_;
  RecordingLogger app_, arm_, method_;
};

// The runtime's object table as far as the class's life uses it, recording each call.
class RecordingObjects final : public RuxObjOps {
 public:
  Status createByClsid(CallCtx*, const RuxUuid*, CompRef**) override { return HQ_E_NOT_SUPPORTED; }
  Status newCompRef(RuxClassObject* classObject, CallCtx*, CompRef** out) override {
    calls.push_back("newCompRef");
    *out = new CompRef;
    (*out)->classObject = classObject;
    return HQ_OK;
  }
  Status destroyCompRef(CallCtx*, CompRef* ref) override {
    calls.push_back("destroyCompRef");
    delete ref;
    return HQ_OK;
  }
  Status countComponent(CallCtx*, int32_t change, void*) override {
    calls.push_back("countComponent " + std::to_string(change));
    return HQ_OK;
  }
  Status registerComponent(CallCtx*, uint32_t mode, CompRef*) override {
    calls.push_back("registerComponent " + std::to_string(mode));
    return HQ_OK;
  }
  Status registerClass(CallCtx*, const RuxUuid*, RuxClassObject*) override { return HQ_OK; }
  Status unregisterClass(CallCtx*, const RuxUuid*) override { return HQ_OK; }
  std::vector<std::string> calls;
};

class ClassLife : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    loggers = std::make_unique<RecordingLoggers>(kernel->loggerService()->defaultLogger(), &records);
    ASSERT_EQ(shtcClassSlotsStart(loggers.get()), HQ_OK);
    pool = kernel->hqPoolCreate(nullptr, nullptr, "ServerHatcher Pool");
    ctx.objOps = &objects;
    ctx.callStatus = &callStatus;
    ctx.appLogger = &before;
    ctx.sink = kernel->statusSink();
  }
  void TearDown() override {
    ASSERT_EQ(shtcClassSlotsStart(kernel->loggerService()), HQ_OK);
    pool->hqPoolDestroy();
    hqKernel = nullptr;
  }
  std::u16string pointerText(const void* p) {
    return hqLogFormat(kernel->loggerService()->defaultLogger(), u"%p", 2, p);
  }

  KernelHandle kernel;
  std::vector<Record> records;
  std::unique_ptr<RecordingLoggers> loggers;
  MemPool* pool = nullptr;
  RecordingObjects objects;
  testing::RecordingCallStatus callStatus;
  CallCtx ctx;
  RecordingLogger before{"caller", nullptr, nullptr};
};

// Without a published state the start fails: its status is the answer, the half-made component
// is ended by its destructor (unregistered, counted out) and the reference ClassNew made goes.
TEST_F(ClassLife, FailedStartLeavesNothingBehind) {
  ServerHatcherClass shtc(pool);
  CompRef* out = nullptr;
  Status status = shtc.classNew(&ctx, &out);
  EXPECT_EQ(status, HQ_E_VALUE_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(objects.calls,
            (std::vector<std::string>{"newCompRef", "countComponent 1", "registerComponent 0",
                                      "countComponent -1", "destroyCompRef"}));
  ASSERT_EQ(records.size(), 6u);
  std::u16string classText = pointerText(&shtc);
  EXPECT_EQ(records[0].logger, "arm");
  EXPECT_EQ(records[1], (Record{"app", LOG_DEBUG, u"Rux LOGIC ENTRY {class:" + classText +
                                           u"}->ServerHatcherClassNew()"}));
  EXPECT_EQ(records[2].logger, "arm");
  EXPECT_EQ(records[3].text.substr(0, 34), u"Rux ENTRY ServerHatcher {compRef:0");
  EXPECT_EQ(records[4].text.substr(0, 27), u"Rux RETURN ServerHatcher 0=");
  std::string rc = std::to_string(static_cast<int32_t>(HQ_E_VALUE_NOT_FOUND));
  EXPECT_EQ(records[5], (Record{"app", LOG_DEBUG, u"Rux NEW ServerHatcher failed (rc:" +
                                           std::u16string(rc.begin(), rc.end()) + u"), text="}));
  EXPECT_EQ(ctx.appLogger, &before);  // the caller's loggers are back

  // The failure freed the process's one component: the next ClassNew is not refused for it.
  objects.calls.clear();
  EXPECT_EQ(shtc.classNew(&ctx, &out), HQ_E_VALUE_NOT_FOUND);
  EXPECT_EQ(objects.calls.front(), "newCompRef");
}

// The destructor of a component that never started runs every step in its order: unregistered,
// no Server Hatcher to stop, the component's use of its reference dropped (the last: the reference
// goes), the record freed and counted out.
TEST_F(ClassLife, DestructorRunsItsStepsInOrder) {
  auto* ref = new CompRef;
  void* block = pool->hqPoolAlloc(sizeof(Component), HQ_POOL_ZERO);
  auto* component = new (block) Component{};
  component->pool = pool;
  component->compRef = ref;
  LockAttrs attrs;
  component->lock = kernel->hqLockCreate(&attrs, nullptr, "woisem");
  ref->component = component;
  EXPECT_EQ(ServerHatcherCompDtor(component, &ctx), HQ_OK);
  EXPECT_EQ(objects.calls, (std::vector<std::string>{"registerComponent 0", "destroyCompRef",
                                                     "countComponent -1"}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, u"Rux ENTRY ServerHatcher {compRef:" + pointerText(ref) +
                                 u"}->CompDtor()");
  EXPECT_EQ(records[1].text, u"Rux RETURN ServerHatcher 0={compRef:" + pointerText(ref) +
                                 u"}->CompDtor()");
}

// Without the class's loggers nothing is made and the answer is 2.
TEST_F(ClassLife, MissingClassLoggerMakesNothing) {
  class NoLoggers final : public LoggerService {
   public:
    Logger* hqLoggerByName(const char16_t*, uint32_t) override { return nullptr; }
    Logger* hqLoggerByNameEx(const char16_t*, uint32_t, StatusSink*) override { return nullptr; }
    Logger* defaultLogger() override { return nullptr; }
    DiagContext* hqDiagContext(uint32_t) override { return nullptr; }
    void setLevel(const char16_t*, uint32_t, uint32_t) override {}
  } service;
  EXPECT_EQ(shtcClassSlotsStart(&service), HQ_RC_NO_LOGGER);
  ServerHatcherClass shtc(pool);
  CompRef* out = nullptr;
  EXPECT_EQ(shtc.classNew(&ctx, &out), HQ_RC_NO_LOGGER);
  EXPECT_TRUE(objects.calls.empty());
  EXPECT_TRUE(records.empty());
}

// What srvhatch lends the runtime's server services: the state's server runtime, and a stop the
// test counts instead of ending the process.
class CountingHost final : public RuxServerHost {
 public:
  explicit CountingHost(HatcherState* state) : state_(state) {}
  ServerRuntime* serverRuntime() override {
    return static_cast<ServerRuntime*>(state_->serverRuntime);
  }
  void stop() override { ++stops; }
  std::atomic<int> stops{0};

 private:
  HatcherState* state_;
};

// A component started as srvhatch starts it, through the class, on the real runtime, with the
// host lent to the runtime's server services.
class StartedClass : public testing::StartedHatcher {
 protected:
  void SetUp() override {
    StartedHatcher::SetUp();
    runtime_ = static_cast<RuxExtension*>(kernel_->hqExtLoad(u"hqruxen", 7, state.sink));
    ASSERT_NE(runtime_, nullptr);
    runtime_->setServerHost(&host_);
    ASSERT_EQ(shtcClassSlotsStart(kernel_->loggerService()), HQ_OK);
    classPool_ = kernel_->hqPoolCreate(nullptr, nullptr, "ServerHatcher Pool");
    shtc_ = std::make_unique<ServerHatcherClass>(classPool_);
    uint16_t uuidPort = testing::claimedPort();
    ASSERT_NE(uuidPort, 0);
    writeConfig(testing::hatcherLdif(uuidPort, {}));
    struct sigaction on{};
    on.sa_handler = [](int) { ++terms; };
    sigaction(SIGTERM, &on, &savedTerm_);
    terms = 0;
  }
  void TearDown() override {
    // Taken back before the component ends, which releases the server runtime it lends.
    if (runtime_) {
      runtime_->setServerHost(nullptr);
      runtime_->release();
    }
    if (ref_) {
      EXPECT_EQ(shtc_->finalRelease(&context, ref_), HQ_OK);
    }
    sigaction(SIGTERM, &savedTerm_, nullptr);
    kernel_->hqNamedValueRemove(u"RUX.ACCESSFILE", 14);
    if (!access_.empty()) std::remove(access_.c_str());
    shtc_.reset();
    classPool_->hqPoolDestroy();
    StartedHatcher::TearDown();
  }
  // The access file names the process's own user as an administrator, or nobody.
  void administrators(bool self) {
    access_ = dir_ + "/rux-access";
    std::ofstream(access_) << (self ? "admin " + std::string(getpwuid(geteuid())->pw_name) : "")
                           << "\n";
    std::u16string path(access_.begin(), access_.end());
    ASSERT_EQ(kernel_->hqNamedValueSet(u"RUX.ACCESSFILE", 14, 1, HQ_NV_TEXT, path.c_str(),
                                       path.size() * 2, 0, 0),
              HQ_OK);
  }

  static inline std::atomic<int> terms{0};
  RuxExtension* runtime_ = nullptr;
  CountingHost host_{&state};
  MemPool* classPool_ = nullptr;
  std::unique_ptr<ServerHatcherClass> shtc_;
  CompRef* ref_ = nullptr;
  std::string access_;
  struct sigaction savedTerm_{};
};

// While a component serves, a second ClassNew is refused and the first stays whole.
TEST_F(StartedClass, SecondComponentIsRefused) {
  ASSERT_EQ(shtc_->classNew(&context, &ref_), HQ_OK);
  Component* first = shtcComponentOf(ref_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(state.component, first);
  CompRef* second = nullptr;
  EXPECT_EQ(shtc_->classNew(&context, &second), SHTC_E_COMPONENT_EXISTS);
  EXPECT_EQ(context.resultCode, SHTC_E_COMPONENT_EXISTS);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(state.component, first);
  EXPECT_EQ(state.compRef, ref_);
  EXPECT_NE(state.config, nullptr);
}

// The operator's commands reach the component through ServerAdministration and
// HatcherAdministration version 2 as the process's own user: the access file decides.
TEST_F(StartedClass, OperatorCommandsCallTheComponentAsTheInternalCaller) {
  ASSERT_EQ(shtc_->classNew(&context, &ref_), HQ_OK);
  uint64_t uses = ref_->useCount.load();
  const OperatorAdministration* operatorCalls = shtcOperatorAdministration();
  administrators(false);
  EXPECT_EQ(operatorCalls->refresh(&state), HQ_RC_NOT_AUTHORIZED);
  EXPECT_EQ(operatorCalls->stopServer(&state), HQ_RC_NOT_AUTHORIZED);
  EXPECT_EQ(host_.stops.load(), 0);

  administrators(true);
  double generation = state.generation.load();
  EXPECT_EQ(operatorCalls->refresh(&state), HQ_OK);
  EXPECT_NE(state.generation.load(), generation);  // the configuration was loaded again
  // "bye" is the runtime's StopServer: the server is stopping and the host asked to stop.
  EXPECT_EQ(operatorCalls->stopServer(&state), HQ_OK);
  EXPECT_EQ(host_.stops.load(), 1);
  EXPECT_EQ(static_cast<ServerRuntime*>(state.serverRuntime)->serverState(),
            HQ_SERVER_STATE_STOPPING);
  EXPECT_EQ(terms.load(), 0);
  EXPECT_EQ(ref_->useCount.load(), uses) << "a reference of the commands was kept";
}

// The final release waits for a call that holds the component lock; calls that come meanwhile
// answer 8. The component then ends whole.
TEST_F(StartedClass, FinalReleaseDrainsTheCallsFirst) {
  ASSERT_EQ(shtc_->classNew(&context, &ref_), HQ_OK);
  Component* held = shtcComponentEnter(ref_);
  ASSERT_NE(held, nullptr);
  std::atomic<bool> released{false};
  Status status = ~0u;
  CompRef* ref = ref_;
  ref_ = nullptr;
  std::thread releaser([&] {
    alignas(CallCtx) unsigned char storage[HQ_CALL_CTX_SIZE];
    auto* own = new (storage) CallCtx{};
    ASSERT_EQ(hqRuxSessionBind(own, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
    status = shtc_->finalRelease(own, ref);
    hqRuxCtxEnd(own);
    released = true;
  });
  while (shtcComponentOf(ref)) std::this_thread::yield();
  administrators(true);
  EXPECT_EQ(shtcOperatorAdministration()->refresh(&state), HQ_RC_NO_INSTANCE);
  EXPECT_FALSE(released.load());
  EXPECT_NE(state.config, nullptr);  // not torn down under the call
  shtcComponentLeave(held);
  releaser.join();
  EXPECT_EQ(status, HQ_OK);
  EXPECT_EQ(state.compRef, nullptr);
  EXPECT_EQ(state.config, nullptr);
}

}  // namespace
}  // namespace hq
