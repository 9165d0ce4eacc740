// The trace records of one slot of each shape, byte for byte: a method without parameters
// (StopServer, Refresh: DEBUG forms only, also at TRACE), a method with TRACE pairs
// (ListClusters, ListClients), and the attribute getter (LoadBalanceIDGet: a DEBUG CALL and a
// TRACE RETURN). Values naming users or hosts are masked when the hatcher hides identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/recording_logger.h"
#include "hatcher/core/hatcher_state.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq {
namespace {

constexpr Status kFailure = 0x80bfc30e;  // -2134916338 as the RETURN text shows it

RuxString* lasting(std::u16string_view text) {
  auto* s = static_cast<RuxString*>(::operator new(sizeof(RuxString) + 2 * (text.size() + 1)));
  s->byteCount = static_cast<uint32_t>(2 * text.size());
  text.copy(s->text(), text.size());
  s->text()[text.size()] = 0;
  return s;
}

RuxString* kNames[] = {lasting(u"alpha"), lasting(u"beta")};
RuxArray kNameArray{2, kNames, RUX_ARRAY_STRING};
RuxString* kUsers[] = {lasting(u"alice")};
RuxArray kUserArray{1, kUsers, RUX_ARRAY_STRING};
RuxString* kHosts[] = {lasting(u"client.example")};
RuxArray kHostArray{1, kHosts, RUX_ARRAY_STRING};
double kTimes[] = {1.5};
RuxArray kTimeArray{1, kTimes, RUX_ARRAY_DATE_TIME};
RuxString* kBalanceId = lasting(u"lb-7");

// The slots' work in these tests: what each stores, then `answer`.
struct Work {
  static inline Status answer = HQ_OK;
  static Status run(Component*, CallCtx* ctx, ArgCell* args) {
    auto out = [&](size_t i, auto* value) {
      *static_cast<decltype(value)*>(args[i].value.out) = value;
    };
    switch (ctx->classMetadata - kServerHatcherClass.methods.data()) {
      case 5: out(0, kBalanceId); break;
      case 19:
        out(0, &kUserArray);
        out(1, &kHostArray);
        out(2, &kTimeArray);
        break;
      case 43: out(0, &kNameArray); break;
    }
    if (answer != HQ_OK) ctx->exceptionText = reinterpret_cast<uint64_t>(u"boom");
    return answer;
  }
};

class AnsweringCallStatus final : public RuxCallStatus {
 public:
  Status failCall(CallCtx*, Status code, uint64_t, uint32_t, uint64_t) override { return code; }
  Status raiseException(CallCtx*, uint32_t marker) override { return marker; }
};

class SlotTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    Logger* real = hqKernel->loggerService()->defaultLogger();
    app = std::make_unique<RecordingLogger>("app", real, &records);
    arm = std::make_unique<RecordingLogger>("arm", real, &records);
    arm->ownLevel = LOG_WARN;
    loggers.classApp = loggers.classArm = arm.get();
    loggers.app.fill(app.get());
    loggers.arm.fill(arm.get());
    impl.fill(Work::run);
    LockAttrs attrs;
    component.lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
    component.compRef = &compRef;
    component.state = &state;
    compRef.component = &component;
    ctx.session = &session;
    ctx.callStatus = &callStatus;
    ctx.sink = hqKernel->statusSink();
    Work::answer = HQ_OK;
  }
  void TearDown() override {
    component.lock->release();
    hqKernel = nullptr;
  }

  // The App records of one call of `slot` with the App logger at `level`.
  std::vector<Record> traces(uint32_t slot, uint32_t level) {
    records.clear();
    app->ownLevel = level;
    ArgCell cells[kRuxMaxParams] = {};
    void* locations[kRuxMaxParams] = {};
    const RuxMethodDesc& m = kServerHatcherClass.methods[slot];
    for (size_t i = 0; i < m.paramCount(); ++i) {
      cells[i].kind = m.params[i].kind;
      if (ruxArgIsOutput(m.params[i].kind)) cells[i].value.out = &locations[i];
    }
    EXPECT_EQ(shtcSkeleton(loggers, impl, slot, &compRef, &ctx, cells), Work::answer);
    std::vector<Record> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out),
                 [](const Record& r) { return r.logger == "app"; });
    return out;
  }
  // "{compRef:...}->ServerHatcher::" and the method.
  std::u16string head(std::u16string_view method) {
    return u"{compRef:" +
           std::u16string(hqLogFormat(hqKernel->loggerService()->defaultLogger(), u"%p", 2,
                                      static_cast<const void*>(&compRef))) +
           u"}->ServerHatcher::" + std::u16string(method);
  }

  KernelHandle kernel;
  std::vector<Record> records;
  std::unique_ptr<RecordingLogger> app, arm;
  ShtcLoggers loggers;
  std::array<ShtcImplementation, 48> impl{};
  HatcherState state{};
  Component component;
  CompRef compRef;
  testing::FixedSession session{u"alice", 1};
  AnsweringCallStatus callStatus;
  CallCtx ctx;
};

// Without parameters there are no TRACE forms: at TRACE the plain DEBUG texts are written.
TEST_F(SlotTraces, MethodsWithoutParametersWriteTheirDebugFormsOnly) {
  for (auto [slot, name] : {std::pair{21u, u"StopServer"}, std::pair{9u, u"Refresh"}}) {
    SCOPED_TRACE(slot);
    for (uint32_t level : {LOG_TRACE, LOG_DEBUG})
      EXPECT_EQ(traces(slot, level),
                (std::vector<Record>{{"app", LOG_DEBUG, u"Rux CALL " + head(name) + u"()"},
                                     {"app", LOG_DEBUG, u"Rux RETURN 0=" + head(name) + u"()"}}));
    EXPECT_TRUE(traces(slot, LOG_INFO).empty());
  }
}

// The TRACE CALL header is written with nothing after it; the RETURN pairs show what the method
// stored. A failure writes its DEBUG text with the call's error text instead.
TEST_F(SlotTraces, ListClustersWritesItsTracePairs) {
  EXPECT_EQ(traces(43, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_TRACE, u"Rux CALL " + head(u"ListClusters") + u"():"},
                {"app", LOG_TRACE,
                 u"Rux RETURN 0=" + head(u"ListClusters") + u"(): names=[alpha, beta]"}}));
  EXPECT_EQ(traces(43, LOG_DEBUG),
            (std::vector<Record>{
                {"app", LOG_DEBUG, u"Rux CALL " + head(u"ListClusters") + u"()"},
                {"app", LOG_DEBUG, u"Rux RETURN 0=" + head(u"ListClusters") + u"()"}}));
  Work::answer = kFailure;
  EXPECT_EQ(traces(43, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_TRACE, u"Rux CALL " + head(u"ListClusters") + u"():"},
                {"app", LOG_DEBUG,
                 u"Rux RETURN -2134916338=" + head(u"ListClusters") + u"(): text=boom"}}));
}

// The getter has no TRACE CALL form: its CALL is the DEBUG text, its RETURN the TRACE pair.
TEST_F(SlotTraces, TheLoadBalanceIdGetterCallsAtDebugAndReturnsAtTrace) {
  EXPECT_EQ(traces(5, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_DEBUG, u"Rux CALL " + head(u"LoadBalanceIDGet") + u"()"},
                {"app", LOG_TRACE,
                 u"Rux RETURN 0=" + head(u"LoadBalanceIDGet") + u"(): LoadBalanceID=lb-7"}}));
  Work::answer = kFailure;
  EXPECT_EQ(traces(5, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_DEBUG, u"Rux CALL " + head(u"LoadBalanceIDGet") + u"()"},
                {"app", LOG_DEBUG,
                 u"Rux RETURN -2134916338=" + head(u"LoadBalanceIDGet") + u"(): text=boom"}}));
}

// The client list names users and their hosts: masked when the hatcher hides identities.
TEST_F(SlotTraces, ClientListHidesIdentitiesWhenAsked) {
  for (bool hide : {false, true}) {
    state.maskIdentities = hide;
    std::u16string pairs = hide ? u" clients=<user identity> clientHosts=<user identity>"
                                : u" clients=[alice] clientHosts=[client.example]";
    EXPECT_EQ(traces(19, LOG_TRACE),
              (std::vector<Record>{
                  {"app", LOG_TRACE, u"Rux CALL " + head(u"ListClients") + u"():"},
                  {"app", LOG_TRACE,
                   u"Rux RETURN 0=" + head(u"ListClients") + u"():" + pairs +
                       u" enterTimes=[1]"}}));
  }
}

}  // namespace
}  // namespace hq
