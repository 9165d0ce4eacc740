// The invoke stubs: the table's shape, every stub reaching its slot with the record's descriptor
// and a copy of its cells while it holds the component (slot 5 does not), records that do not
// match the method refused, and the use-count entries.
#include "hatcher/class/invoke_stubs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hatcher/class/class_slots.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/stub_activity.h"
#include "hatcher/class/tests/class_under_test.h"
#include "hatcher/class/tests/recording_slots.h"
#include "hq/rux_session_activity.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/counted_interface.h"

namespace hq {
namespace {

using testing::CountedInterface;

using testing::cls;

class Objects final : public RuxObjOps {
 public:
  Status createByClsid(CallCtx*, const RuxUuid*, CompRef**) override { return HQ_OK; }
  Status newCompRef(RuxClassObject*, CallCtx*, CompRef**) override { return HQ_OK; }
  Status destroyCompRef(CallCtx*, CompRef*) override {
    ++destroyed;
    return 0x803fcfee;
  }
  Status countComponent(CallCtx*, int32_t, void*) override { return HQ_OK; }
  Status registerComponent(CallCtx*, uint32_t, CompRef*) override { return HQ_OK; }
  Status registerClass(CallCtx*, const RuxUuid*, RuxClassObject*) override { return HQ_OK; }
  Status unregisterClass(CallCtx*, const RuxUuid*) override { return HQ_OK; }
  int destroyed = 0;
};

class MarkingCallStatus final : public RuxCallStatus {
 public:
  Status failCall(CallCtx*, Status code, uint64_t, uint32_t, uint64_t) override {
    return code | 0x100;  // tells the runtime's answer from the code
  }
  Status raiseException(CallCtx*, uint32_t) override { return 0xFFFFFFFF; }
};

// A session's runtime logger: the catalogue messages written on it, with their levels.
class SessionLogger final : public Logger {
 public:
  explicit SessionLogger(Logger* real) : real_(real) { ownLevel = LOG_DEBUG; }
  const char16_t* hqLogFormatMsgV(uint32_t id, va_list args) override {
    formatted_ = id;
    return real_->hqLogFormatMsgV(id, args);
  }
  bool hqLogIsEnabled(uint32_t) override { return false; }
  const char16_t* hqLogFormatV(uint32_t r, const char16_t* f, uint32_t n, va_list a) override {
    return real_->hqLogFormatV(r, f, n, a);
  }
  void hqLogWrite(uint32_t level, uint32_t, uint64_t, uint64_t, const char*, const char*, uint32_t,
                  const char16_t*, const char16_t*) override {
    written.push_back({level, formatted_});
  }
  const char* name() const override { return "session"; }
  std::vector<std::pair<uint32_t, Status>> written;

 private:
  Logger* real_;
  Status formatted_ = 0;
};

class InvokeStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    slots.answer = 0x80bfc31d;  // a status no stub makes of its own
    kernel = createHostKernel(KernelConfig{});  // the clock of the activity figures
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    shtcInvokeStubsUse(&slots);
    ctx.objOps = &objects;
    ctx.callStatus = &callStatus;
  }
  void TearDown() override {
    shtcInvokeStubsUse(nullptr);
    hqKernel = nullptr;
  }

  // The first interface row and descriptor that name `slot`.
  static std::pair<int16_t, int16_t> firstEntryOf(uint32_t slot) {
    for (size_t row = 0; row < cls.interfaces.size(); ++row)
      for (size_t i = 0; i < ruxEntryCount(cls, row); ++i)
        if (ruxEntryAt(cls, row, i).slot == slot)
          return {static_cast<int16_t>(row), static_cast<int16_t>(ruxEntryAt(cls, row, i).index)};
    return {-1, -1};
  }

  CallRecord recordFor(uint32_t slot, std::vector<ArgCell>* cells) {
    const RuxMethodDesc& m = cls.methods[slot];
    cells->assign(m.paramCount() + 1, ArgCell{});
    for (size_t i = 0; i < m.paramCount(); ++i) {
      (*cells)[i].kind = m.params[i].kind;
      (*cells)[i].direction = m.params[i].direction();
      (*cells)[i].value.uuid.bytes[0] = static_cast<uint8_t>(slot);
      (*cells)[i].value.uuid.bytes[15] = static_cast<uint8_t>(i + 1);
      if (m.params[i].kind == RUX_ARG_INTERFACE) (*cells)[i].value = {.itf = &argument};
    }
    auto [row, index] = firstEntryOf(slot);
    CallRecord record;
    record.compRef = &compRef;
    record.interfaceIndex = row;
    record.methodIndex = index;
    record.argCount = static_cast<uint16_t>(m.paramCount());
    record.cells = cells->data();
    return record;
  }

  KernelHandle kernel;
  testing::RecordingSlots slots;
  Objects objects;
  MarkingCallStatus callStatus;
  CountedInterface argument;
  CompRef compRef;
  CallCtx ctx;
};

TEST_F(InvokeStubs, TableHasEveryStubButSlotEight) {
  const auto& stubs = shtcInvokeStubs();
  for (size_t e = 0; e < stubs.size(); ++e) EXPECT_EQ(stubs[e] == nullptr, e == 10) << e;
}

// StartServer (slot 8) cannot be called from outside: no incoming interface names it, and the
// class refuses the runtime a call of it (or of a slot past the class) without running anything.
TEST_F(InvokeStubs, SlotEightIsNeverReachedThroughTheRuntime) {
  for (size_t row = 0; row < cls.interfaces.size(); ++row)
    for (size_t i = 0; i < ruxEntryCount(cls, row); ++i)
      EXPECT_NE(ruxEntryAt(cls, row, i).slot, 8u) << "row " << row;
  ServerHatcherClass shtc(nullptr);
  for (size_t slot : {size_t{8}, size_t{48}}) {
    std::vector<ArgCell> cells;
    CallRecord record = recordFor(4, &cells);  // a well-formed record, of another slot
    shtc.invoke(slot, &record, &ctx);
    EXPECT_EQ(record.result, HQ_E_RUX_NO_METHOD) << slot;
  }
  EXPECT_TRUE(slots.calls.empty());
  EXPECT_EQ(compRef.useCount.load(), 1u);
}

TEST_F(InvokeStubs, EveryStubReachesItsSlotHoldingTheComponent) {
  for (uint32_t slot = 0; slot < 48; ++slot) {
    if (slot == 8) continue;
    SCOPED_TRACE("slot " + std::to_string(slot));
    std::vector<ArgCell> cells;
    CallRecord record = recordFor(slot, &cells);
    shtcInvokeStubs()[2 + slot](&record, &ctx);
    EXPECT_EQ(record.result, slots.answer);
    ASSERT_FALSE(slots.calls.empty());
    const testing::Dispatched& seen = slots.calls.back();
    EXPECT_EQ(seen.slot, slot);
    EXPECT_EQ(seen.descriptor, ShtcDescriptors::at(record.interfaceIndex, record.methodIndex));
    EXPECT_EQ(seen.named, seen.descriptor);
    EXPECT_EQ(seen.uses, slot == 5 ? 1u : 2u);  // slot 5 holds nothing
    EXPECT_NE(seen.where, record.cells);        // the stub's own copy
    for (size_t i = 0; i < seen.args.size(); ++i)
      EXPECT_TRUE(seen.args[i].value.uuid == cells[i].value.uuid) << "cell " << i;
    EXPECT_EQ(compRef.useCount.load(), 1u);
  }
  EXPECT_EQ(slots.calls.size(), 47u);
}

TEST_F(InvokeStubs, RecordsThatDoNotNameTheMethodAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(CallRecord*);
  };
  const Case cases[] = {
      {"another method's descriptor", [](CallRecord* r) { r->methodIndex = 4; }},
      {"an exception's descriptor", [](CallRecord* r) { r->methodIndex = 9; }},
      {"an index past the interface", [](CallRecord* r) { r->methodIndex = 40; }},
      {"a negative row", [](CallRecord* r) { r->interfaceIndex = -1; }},
      {"a row past the class", [](CallRecord* r) { r->interfaceIndex = 16; }},
      {"an argument too many", [](CallRecord* r) { r->argCount = 2; }},
      {"no argument", [](CallRecord* r) { r->argCount = 0; }},
      {"an argument of another kind", [](CallRecord* r) { r->cells[0].kind = RUX_ARG_I32; }},
  };
  for (const Case& c : cases) {
    std::vector<ArgCell> cells;
    CallRecord record = recordFor(4, &cells);  // Ping through row 0, descriptor 7
    c.spoil(&record);
    shtcInvokeStubs()[2 + 4](&record, &ctx);
    EXPECT_EQ(record.result, HQ_E_INVALID_ARG) << c.what;
  }
  EXPECT_TRUE(slots.calls.empty());
  EXPECT_EQ(compRef.useCount.load(), 1u);
}

TEST_F(InvokeStubs, AddRefAndReleaseCountUsesForTheRuntime) {
  uint32_t count = 0;
  ArgCell cell = ruxArgCell<RUX_ARG_I32_OUT>(reinterpret_cast<int32_t*>(&count));
  CallRecord record;
  record.compRef = &compRef;
  record.cells = &cell;
  shtcInvokeStubs()[0](&record, &ctx);
  EXPECT_EQ(record.result, HQ_OK);
  EXPECT_EQ(count, 2u);
  shtcInvokeStubs()[1](&record, &ctx);
  EXPECT_EQ(record.result, HQ_OK);
  EXPECT_EQ(count, 1u);
  cell.value.out = nullptr;  // a null first cell: counted, nothing written
  shtcInvokeStubs()[1](&record, &ctx);
  EXPECT_EQ(record.result, 0x803fcfeeu);  // the last use: destroyCompRef's status
  EXPECT_EQ(objects.destroyed, 1);
  EXPECT_EQ(count, 1u);
}

// An interface argument is held for the call and given back after it; a null one passes as it is.
TEST_F(InvokeStubs, InterfaceArgumentsAreHeldForTheCall) {
  struct Case {
    uint32_t slot;
    size_t cell;  // where the interface is
  };
  for (Case c : {Case{0, 0}, Case{11, 1}}) {
    for (bool present : {true, false}) {
      SCOPED_TRACE("slot " + std::to_string(c.slot) + (present ? " with" : " without"));
      CountedInterface caller;
      std::vector<ArgCell> cells;
      CallRecord record = recordFor(c.slot, &cells);
      cells[c.cell].value.itf = present ? &caller : nullptr;
      uint64_t usesInCall = 0;
      slots.calls.clear();
      class Watching final : public ShtcSlots {
       public:
        Watching(CountedInterface* itf, uint64_t* seen) : itf_(itf), seen_(seen) {}
        Status dispatch(CompRef*, CallCtx*, uint32_t, const RuxMethodDescriptor*,
                        ArgCell* args) override {
          std::copy_n(args, 2, passed);  // the cells live only for the call
          called = true;
          *seen_ = itf_->uses.load();
          return HQ_OK;
        }
        ArgCell passed[2] = {};
        bool called = false;

       private:
        CountedInterface* itf_;
        uint64_t* seen_;
      } watching(&caller, &usesInCall);
      shtcInvokeStubsUse(&watching);
      shtcInvokeStubs()[2 + c.slot](&record, &ctx);
      shtcInvokeStubsUse(&slots);
      EXPECT_EQ(record.result, HQ_OK);
      ASSERT_TRUE(watching.called);
      EXPECT_EQ(watching.passed[c.cell].value.itf, present ? &caller : nullptr);
      EXPECT_EQ(usesInCall, present ? 2u : 1u);
      EXPECT_EQ(caller.uses.load(), 1u);  // back to the runtime's own use
      EXPECT_EQ(compRef.useCount.load(), 1u);
    }
  }
}

// The calls of launched servers: counted and stamped on the session as they start, refused in
// states 4 and 8 (still counted and stamped, never run, no busy time), run in every other state.
TEST_F(InvokeStubs, ActivityCallsAreCountedAndRefusedInStatesFourAndEight) {
  struct Case {
    bool hasState;
    uint32_t state;
    bool refused;
  };
  const Case cases[] = {{false, 4, false}, {true, 0, false}, {true, 2, false},
                        {true, 4, true},   {true, 6, false}, {true, 8, true}};
  for (uint32_t slot = 33; slot < 48; ++slot) {
    if (slot > 41 && slot != 47) continue;  // the LaunchedServerActivity methods
    for (const Case& c : cases) {
      SCOPED_TRACE("slot " + std::to_string(slot) + " state " + std::to_string(c.state));
      RuxSessionActivity activity;
      activity.hasState = c.hasState;
      activity.state = c.state;
      activity.busy = 0.5;
      SessionLogger logger(kernel->loggerService()->defaultLogger());
      activity.logger = &logger;
      ctx.activity = &activity;
      ctx.resultCode = 0;
      slots.calls.clear();
      std::vector<ArgCell> cells;
      CallRecord record = recordFor(slot, &cells);
      shtcInvokeStubs()[2 + slot](&record, &ctx);
      EXPECT_EQ(activity.calls.load(), 1u);
      EXPECT_GT(activity.lastActivity.load(), 0.0);
      EXPECT_EQ(compRef.useCount.load(), 1u);
      if (c.refused) {
        EXPECT_EQ(record.result, HQ_E_SERVER_REFUSED_STATE | 0x100);  // the runtime's answer
        EXPECT_EQ(ctx.resultCode, HQ_E_SERVER_REFUSED_STATE);
        EXPECT_TRUE(slots.calls.empty());
        EXPECT_EQ(activity.busy.load(), 0.5);
        EXPECT_EQ(logger.written, (std::vector<std::pair<uint32_t, Status>>{
                                      {LOG_ERROR, HQ_E_SERVER_REFUSED_STATE}}));
      } else {
        EXPECT_EQ(record.result, slots.answer);
        EXPECT_EQ(slots.calls.size(), 1u);
        EXPECT_GE(activity.busy.load(), 0.5);
        EXPECT_TRUE(logger.written.empty());
      }
    }
  }
  ctx.activity = nullptr;
}

// Busy time grows by whole milliseconds, rounded down; the end stamps the session either way.
TEST_F(InvokeStubs, BusyTimeGrowsByWholeMilliseconds) {
  EXPECT_DOUBLE_EQ(shtcWholeMilliseconds(0.0019), 0.001);
  EXPECT_DOUBLE_EQ(shtcWholeMilliseconds(0.0009), 0.0);
  EXPECT_DOUBLE_EQ(shtcWholeMilliseconds(2.5), 2.5);
  EXPECT_DOUBLE_EQ(shtcWholeMilliseconds(0), 0.0);
  EXPECT_DOUBLE_EQ(shtcWholeMilliseconds(-0.002), 0.0);  // a clock that went back adds nothing
  RuxSessionActivity activity;
  ctx.activity = &activity;
  shtcActivityEnd(&ctx, 100.0, 100.0019);
  EXPECT_DOUBLE_EQ(activity.busy.load(), 0.001);
  EXPECT_DOUBLE_EQ(activity.lastActivity.load(), 100.0019);
  shtcActivityEnd(&ctx, 200.0, 200.0);  // no time passed: nothing added, still stamped
  EXPECT_DOUBLE_EQ(activity.busy.load(), 0.001);
  EXPECT_DOUBLE_EQ(activity.lastActivity.load(), 200.0);
  ctx.activity = nullptr;
}

// One session's calls on several threads at once: every call is counted (and ThreadSanitizer
// sees no race on the figures).
TEST_F(InvokeStubs, ActivityFiguresTakeConcurrentCalls) {
  class Quiet final : public ShtcSlots {
   public:
    Status dispatch(CompRef*, CallCtx*, uint32_t, const RuxMethodDescriptor*, ArgCell*) override {
      return HQ_OK;
    }
  } quiet;
  shtcInvokeStubsUse(&quiet);
  RuxSessionActivity activity;
  activity.hasState = true;
  activity.state = 2;
  constexpr int kThreads = 4, kCalls = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      CallCtx own;
      own.objOps = &objects;
      own.activity = &activity;
      for (int i = 0; i < kCalls; ++i) {
        std::vector<ArgCell> cells;
        CallRecord record = recordFor(35, &cells);  // Cost
        shtcInvokeStubs()[2 + 35](&record, &own);
        ASSERT_EQ(record.result, HQ_OK);
      }
    });
  for (std::thread& t : threads) t.join();
  shtcInvokeStubsUse(&slots);
  EXPECT_EQ(activity.calls.load(), uint64_t{kThreads * kCalls});
  EXPECT_GE(activity.busy.load(), 0.0);
  EXPECT_EQ(compRef.useCount.load(), 1u);
}

}  // namespace
}  // namespace hq
