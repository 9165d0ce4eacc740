// The ten LaunchedServerActivity slots as a launched server reaches them, through the invoke stub
// and the method skeleton (and in-process through the interface entries): the component's call
// figures around every call, the session's state gate and busy time, the hidden parameters of
// GetListenParameters, the outputs a failure leaves null and the declared exceptions a marshalled
// caller receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/class/class_interfaces.h"
#include "hatcher/class/component.h"
#include "hatcher/class/invoke_stubs.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/class_under_test.h"
#include "hatcher/class/tests/slot_fixture.h"
#include "hatcher/core/launching/start_server.h"
#include "hq/rux_server_info.h"
#include "hq/rux_session_activity.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/guid/guid_text.h"
#include "shtc_interfaces.h"

namespace hq {
namespace {

using testing::cls;
constexpr uint32_t kActivitySlots[] = {33, 34, 35, 36, 37, 38, 39, 40, 41, 47};
constexpr size_t kRowV1 = 7, kRowV2 = 8, kRowV3 = 13;  // the three versions of the interface
constexpr Status kRaised = 0xFFFFFFFF;

using testing::lasting;

RuxString* const kUri = lasting(u"rux://host:7000?servername=X");
RuxString* const kSecret = lasting(u"secret-listen-text");
RuxString* kSecrets[] = {kSecret, kSecret};
RuxArray kParameters{2, kSecrets, RUX_ARRAY_STRING};

// The runtime's call-status answers: a failure is its code, an exception is all ones with the
// result code saying the same.
class StoringCallStatus final : public RuxCallStatus {
 public:
  Status failCall(CallCtx* ctx, Status code, uint64_t, uint32_t store, uint64_t) override {
    if (store) ctx->resultCode = code;
    return code;
  }
  Status raiseException(CallCtx* ctx, uint32_t marker) override {
    ctx->resultCode = marker;
    return marker;
  }
};

// The implementation of every slot in these tests. It stores the slot's outputs even when it
// fails, as a careless implementation would, so that the skeleton's clearing shows.
struct CountingWork {
  static inline Status answer = HQ_OK;
  static inline std::chrono::milliseconds nap{0};
  static inline ServerInfoRec* watched = nullptr;
  static inline std::atomic<uint64_t> activeSeen{0};  // the largest active count seen inside
  static inline std::atomic<int> calls{0};

  static Status run(Component*, CallCtx* ctx, ArgCell* args) {
    calls.fetch_add(1);
    if (watched) {
      uint64_t now = watched->activeCalls.load();
      uint64_t seen = activeSeen.load();
      while (seen < now && !activeSeen.compare_exchange_weak(seen, now)) {
      }
    }
    if (nap.count()) std::this_thread::sleep_for(nap);
    const RuxMethodDesc& m = *ctx->classMetadata;
    for (size_t i = 0; i < m.paramCount(); ++i) {
      if (m.params[i].kind == RUX_ARG_STRING_OUT)
        *static_cast<RuxString**>(args[i].value.out) = kUri;
      if (m.params[i].kind == RUX_ARG_ARRAY_OUT)
        *static_cast<RuxArray**>(args[i].value.out) = &kParameters;
    }
    return answer;
  }
};

class LaunchedActivitySlots : public testing::SlotFixture {
 protected:
  LaunchedActivitySlots() : SlotFixture(CountingWork::run, u"server") {}
  void SetUp() override {
    SlotFixture::SetUp();
    app->ownLevel = LOG_TRACE;
    arm->ownLevel = classApp->ownLevel = LOG_WARN;
    session.administrator = 1;
    compRef.serverInfo = &info;
    ctx = contextFor(&activity);
    CountingWork::answer = HQ_OK;
    CountingWork::nap = std::chrono::milliseconds{0};
    CountingWork::watched = &info;
    CountingWork::activeSeen = 0;
    CountingWork::calls = 0;
  }

  CallCtx contextFor(RuxSessionActivity* figures) {
    CallCtx c;
    c.session = &session;
    c.callStatus = &storingStatus;
    c.objOps = &objects;
    c.sink = hqKernel->statusSink();
    c.activity = figures;
    return c;
  }

  // The first row of the interface's three versions that carries `slot`.
  static size_t rowOf(uint32_t slot) { return slot == 47 ? kRowV3 : slot == 41 ? kRowV2 : kRowV1; }

  // A marshalled call of `slot` through interface row `row`, its outputs written to `out`.
  Status marshalled(uint32_t slot, size_t row, void* out, CallCtx* c = nullptr) {
    const RuxMethodDesc& m = cls.methods[slot];
    ArgCell cells[kRuxMaxParams + 1] = {};
    for (size_t i = 0; i < m.paramCount(); ++i) {
      cells[i].kind = m.params[i].kind;
      cells[i].direction = m.params[i].direction();
      if (m.params[i].kind == RUX_ARG_UUID) cells[i].value.uuid = kServer;
      if (ruxArgIsOutput(m.params[i].kind)) cells[i].value.out = out;
    }
    CallRecord record;
    record.compRef = &compRef;
    record.interfaceIndex = static_cast<int16_t>(row);
    for (size_t i = 0; i < ruxEntryCount(cls, row); ++i)
      if (ruxEntryAt(cls, row, i).slot == slot) record.methodIndex = ruxEntryAt(cls, row, i).index;
    record.argCount = static_cast<uint16_t>(m.paramCount());
    record.cells = cells;
    shtcInvokeStubs()[2 + slot](&record, c ? c : &ctx);
    return record.result;
  }

  static constexpr RuxUuid kServer = ruxUuidFromText("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
  ServerInfoRec info;
  RuxSessionActivity activity;
  StoringCallStatus storingStatus;
};

// Every call of the ten slots, succeeding or failing, is active while its implementation runs and
// leaves its end time and run time on the component's record, the active count back at 0.
TEST_F(LaunchedActivitySlots, ComponentFiguresCountEveryCall) {
  CountingWork::nap = std::chrono::milliseconds{2};
  for (uint32_t slot : kActivitySlots) {
    for (Status answer : {HQ_OK, SHTC_E_CONTEXT_503, HQ_E_NOMEM}) {
      SCOPED_TRACE("slot " + std::to_string(slot) + " answer " + std::to_string(answer));
      CountingWork::answer = answer;
      CountingWork::activeSeen = 0;
      double totalBefore = info.totalCallTime.load();
      double endBefore = info.lastCallEnd.load();
      void* out = nullptr;
      marshalled(slot, rowOf(slot), &out);
      EXPECT_EQ(CountingWork::activeSeen.load(), 1u);
      EXPECT_EQ(info.activeCalls.load(), 0u);
      EXPECT_GE(info.totalCallTime.load() - totalBefore, 0.002 * 0.999);  // at least the nap
      EXPECT_GT(info.lastCallEnd.load(), endBefore);
    }
  }
}

// Other slots, a component that is gone and a component without a record keep no figures.
TEST_F(LaunchedActivitySlots, OnlyTheTenSlotsOfARunningComponentAreCounted) {
  ArgCell ping[2] = {ruxArgCell<RUX_ARG_STRING>(kUri)};
  EXPECT_EQ(shtcSkeleton(skeletons.loggers, skeletons.impl, 4, &compRef, &ctx, ping), HQ_OK);
  EXPECT_EQ(CountingWork::calls.load(), 1);
  EXPECT_EQ(CountingWork::activeSeen.load(), 0u);
  EXPECT_EQ(info.lastCallEnd.load(), 0.0);

  compRef.component = nullptr;  // gone: 8 before the implementation
  void* out = nullptr;
  EXPECT_EQ(marshalled(35, kRowV1, &out), HQ_RC_NO_INSTANCE);
  EXPECT_EQ(CountingWork::calls.load(), 1);
  EXPECT_EQ(info.lastCallEnd.load(), 0.0);
  EXPECT_EQ(info.totalCallTime.load(), 0.0);

  compRef.component = &component;
  compRef.serverInfo = nullptr;
  EXPECT_EQ(marshalled(35, kRowV1, &out), HQ_OK);
  EXPECT_EQ(CountingWork::calls.load(), 2);
  EXPECT_EQ(info.lastCallEnd.load(), 0.0);
}

// An in-process call is never refused and leaves the session's figures alone, while the
// component's record counts it as any other.
TEST_F(LaunchedActivitySlots, InProcessCallsCountOnTheComponentOnly) {
  activity.hasState = true;
  activity.state = RUX_SESSION_REFUSING_8;
  RuxInterface* itf = shtcInterfaceRefNew(&compRef, cls.interfaces[kRowV3].iid, &skeletons);
  ASSERT_NE(itf, nullptr);
  auto* lsa = static_cast<LaunchedServerActivity_1_2*>(itf);
  EXPECT_EQ(lsa->Cost(&ctx, kServer, 12), HQ_OK);
  RuxArray* parameters = nullptr;
  EXPECT_EQ(lsa->GetListenParameters(&ctx, kServer, &parameters), HQ_OK);
  EXPECT_EQ(parameters, &kParameters);
  itf->release(&ctx, nullptr);

  EXPECT_EQ(CountingWork::calls.load(), 2);
  EXPECT_EQ(activity.calls.load(), 0u);
  EXPECT_EQ(activity.lastActivity.load(), 0.0);
  EXPECT_EQ(activity.busy.load(), 0.0);
  EXPECT_GT(info.lastCallEnd.load(), 0.0);
  EXPECT_EQ(info.activeCalls.load(), 0u);
}

// States 4 and 8 refuse every call with 0x803fe045: counted and stamped on the session, nothing
// run, no trace on the method's logger, no component figures; state 6 lets the call through.
TEST_F(LaunchedActivitySlots, RefusingStatesStopTheCallBeforeTheSkeleton) {
  activity.hasState = true;
  for (uint32_t state : {RUX_SESSION_REFUSING_4, RUX_SESSION_REFUSING_8, 6u}) {
    for (uint32_t slot : kActivitySlots) {
      SCOPED_TRACE("state " + std::to_string(state) + " slot " + std::to_string(slot));
      activity.state = state;
      records.clear();
      ctx.resultCode = 0;
      uint64_t counted = activity.calls.load();
      int ran = CountingWork::calls.load();
      double endBefore = info.lastCallEnd.load();
      void* out = nullptr;
      Status result = marshalled(slot, rowOf(slot), &out);
      bool refused = state != 6;
      EXPECT_EQ(activity.calls.load(), counted + 1);
      EXPECT_GT(activity.lastActivity.load(), 0.0);
      EXPECT_EQ(result, refused ? Status{HQ_E_SERVER_REFUSED_STATE} : Status{HQ_OK});
      EXPECT_EQ(ctx.resultCode, refused ? Status{HQ_E_SERVER_REFUSED_STATE} : Status{HQ_OK});
      EXPECT_EQ(CountingWork::calls.load(), ran + (refused ? 0 : 1));
      EXPECT_EQ(appRecords().empty(), refused);
      EXPECT_EQ(info.lastCallEnd.load() == endBefore, refused);
    }
  }
}

// A marshalled call's run time reaches the session's busy time in whole milliseconds.
TEST_F(LaunchedActivitySlots, BusyTimeGrowsInWholeMilliseconds) {
  CountingWork::nap = std::chrono::milliseconds{3};
  void* out = nullptr;
  for (int i = 0; i < 3; ++i) marshalled(35, kRowV1, &out);
  double busy = activity.busy.load();
  EXPECT_GE(busy, 0.009 * 0.999);
  EXPECT_NEAR(busy * 1000, std::round(busy * 1000), 1e-6) << busy;
}

// GetListenParameters writes its two fixed texts at TRACE and never a value of its parameters;
// a failure writes the common DEBUG form with the status only.
TEST_F(LaunchedActivitySlots, ListenParametersAreNeverTraced) {
  std::u16string head = u"{compRef:" + pointerText(&compRef) +
                        u"}->ServerHatcher::GetListenParameters(): - sensitive parameters hidden";
  RuxArray* parameters = nullptr;
  ASSERT_EQ(marshalled(47, kRowV3, &parameters), HQ_OK);
  EXPECT_EQ(appRecords(), (std::vector<Record>{{"app", LOG_TRACE, u"Rux CALL " + head},
                                               {"app", LOG_TRACE, u"Rux RETURN 0=" + head}}));

  records.clear();
  CountingWork::answer = HQ_E_LISTEN_PARAMS_USED;
  marshalled(47, kRowV3, &parameters);
  std::vector<Record> failed = appRecords();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], (Record{"app", LOG_TRACE, u"Rux CALL " + head}));
  EXPECT_EQ(failed[1].level, LOG_DEBUG);
  EXPECT_EQ(failed[1].text.rfind(u"Rux RETURN -2143297397={compRef:", 0), 0u) << "failure form";

  char16_t server[kGuidTextLength];
  Guid guid;
  std::memcpy(&guid, kServer.bytes, sizeof guid);
  hqGuidToText16(&guid, server);
  for (const Record& r : records) {
    EXPECT_EQ(r.text.find(std::u16string_view(server, kGuidTextLength)), std::u16string::npos);
    EXPECT_EQ(r.text.find(u"secret-listen-text"), std::u16string::npos);
  }
}

// After any failure GetServerURI, GetClientUserName and GetListenParameters leave their output
// null. A marshalled caller receives the two declared failures as the interface's exceptions, in
// every version that carries the method; other failures, and the same statuses from a method
// that does not declare them, come back as they are.
TEST_F(LaunchedActivitySlots, FailuresLeaveOutputsNullAndDeclaredOnesRaise) {
  constexpr RuxUuid kUriFailed = ruxUuidFromText("927CF8D0-FE49-4A55-8AC5-BEF3781409DD");
  constexpr RuxUuid kParamsUsed = ruxUuidFromText("3A4C6F48-CE59-11E8-8444-005056B2EAFC");
  struct Case {
    uint32_t slot;
    size_t row;
    Status answer;
    const RuxUuid* raised;  // null: the status itself comes back
    uint32_t code;
  };
  const Case cases[] = {
      {37, kRowV1, HQ_E_URI_GENERATE_FAILED, &kUriFailed, 0x80047061},
      {37, kRowV2, HQ_E_URI_GENERATE_FAILED, &kUriFailed, 0x80047061},
      {37, kRowV3, HQ_E_URI_GENERATE_FAILED, &kUriFailed, 0x80047061},
      {47, kRowV3, HQ_E_LISTEN_PARAMS_USED, &kParamsUsed, 0x8004706a},
      {37, kRowV1, HQ_E_NOMEM, nullptr, 0},
      {37, kRowV1, SHTC_E_CONTEXT_503, nullptr, 0},
      {41, kRowV2, SHTC_E_SERVER_UNKNOWN, nullptr, 0},
      {41, kRowV3, HQ_E_URI_GENERATE_FAILED, nullptr, 0},
      {47, kRowV3, HQ_E_URI_GENERATE_FAILED, nullptr, 0},
      {47, kRowV3, HQ_E_PERMISSION_DENIED, nullptr, 0},
      {36, kRowV1, HQ_E_URI_GENERATE_FAILED, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " row " + std::to_string(c.row) + " answer " +
                 std::to_string(c.answer));
    CountingWork::answer = c.answer;
    std::memset(ctx.exceptionRecord, 0, sizeof ctx.exceptionRecord);
    ctx.exceptionText = 0;
    ctx.resultCode = 0;
    void* out = nullptr;
    Status result = marshalled(c.slot, c.row, &out);
    EXPECT_EQ(out, nullptr);
    if (!c.raised) {
      EXPECT_EQ(result, c.answer);
      EXPECT_EQ(ctx.exceptionRecord[0] | ctx.exceptionRecord[16], 0);
      continue;
    }
    EXPECT_EQ(result, kRaised);
    EXPECT_EQ(ctx.resultCode, kRaised);
    EXPECT_EQ(std::memcmp(ctx.exceptionRecord, c.raised->bytes, 16), 0);
    uint32_t code = 0;
    std::memcpy(&code, ctx.exceptionRecord + 16, sizeof code);
    EXPECT_EQ(code, c.code);
    ASSERT_NE(ctx.exceptionText, 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ctx.exceptionText)),
              std::u16string(statusRowFind(c.answer)->text));
  }
}

// An in-process caller of a method with a declared exception gets the status itself.
TEST_F(LaunchedActivitySlots, InProcessCallersGetTheStatusNotTheException) {
  CountingWork::answer = HQ_E_URI_GENERATE_FAILED;
  RuxInterface* itf = shtcInterfaceRefNew(&compRef, cls.interfaces[kRowV1].iid, &skeletons);
  ASSERT_NE(itf, nullptr);
  RuxString* uri = nullptr;
  EXPECT_EQ(static_cast<LaunchedServerActivity_1_0*>(itf)->GetServerURI(&ctx, kServer, kServer,
                                                                         &uri),
            HQ_E_URI_GENERATE_FAILED);
  EXPECT_EQ(uri, nullptr);
  EXPECT_EQ(ctx.exceptionRecord[0] | ctx.exceptionRecord[16], 0);
  itf->release(&ctx, nullptr);
}

// Calls of one component and one session on several threads at once, half of them failing: the
// active count comes back to 0, and every call was counted (ThreadSanitizer sees no race).
TEST_F(LaunchedActivitySlots, ConcurrentCallsKeepTheFiguresWhole) {
  constexpr int kThreads = 4, kCalls = 300;
  CountingWork::watched = nullptr;   // the threads only call
  app->ownLevel = LOG_WARN;  // and write no traces: the recording logger is not shared
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CallCtx own = contextFor(&activity);
      void* out = nullptr;
      for (int i = 0; i < kCalls; ++i) marshalled(t % 2 ? 35 : 37, kRowV1, &out, &own);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(CountingWork::calls.load(), kThreads * kCalls);
  EXPECT_EQ(activity.calls.load(), uint64_t{kThreads * kCalls});
  EXPECT_EQ(info.activeCalls.load(), 0u);
  EXPECT_GT(info.lastCallEnd.load(), 0.0);
  EXPECT_GE(info.totalCallTime.load(), 0.0);
}

// The class's own implementation table takes every slot of the interface, and StartServer, to
// the core: with no hatcher state behind the component each answers the core's refusal, never
// the refusal of a slot that is not built.
TEST_F(LaunchedActivitySlots, TheClassTableReachesTheCore) {
  component.state = nullptr;
  for (uint32_t slot : kActivitySlots) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const RuxMethodDesc& m = cls.methods[slot];
    void* out = nullptr;
    ArgCell cells[kRuxMaxParams + 1] = {};
    for (size_t i = 0; i < m.paramCount(); ++i) {
      cells[i].kind = m.params[i].kind;
      if (ruxArgIsOutput(m.params[i].kind)) cells[i].value.out = &out;
    }
    EXPECT_EQ(shtcSkeleton(skeletons.loggers, shtcImplementations(), slot, &compRef, &ctx, cells),
              SHTC_E_SERVER_UNKNOWN);
    EXPECT_EQ(out, nullptr);
  }
  ShtcStartRequest request{1.0, reinterpret_cast<ServerDef*>(&request)};  // never read here
  ArgCell start[2] = {};
  start[0].kind = RUX_ARG_LOCAL;
  start[0].value.out = &request;
  EXPECT_EQ(shtcSkeleton(skeletons.loggers, shtcImplementations(), 8, &compRef, &ctx, start),
            SHTC_E_CONFIG_BUSY);
}

// The record's times under concurrent ends: no addition is lost and the latest end is kept,
// whatever order the ends arrive in.
TEST(ServerInfoRec, ConcurrentEndsLoseNothing) {
  ServerInfoRec info;
  constexpr int kThreads = 4, kEnds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&info, t] {
      for (int i = 0; i < kEnds; ++i) {
        double end = 100.0 + (i * kThreads + t);  // every end differs; the largest comes last
        info.callEnded(end - 0.5, end);           // halves add up exactly
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(info.totalCallTime.load(), 0.5 * kThreads * kEnds);
  EXPECT_EQ(info.lastCallEnd.load(), 100.0 + (kEnds * kThreads - 1));
}

}  // namespace
}  // namespace hq
