// The in-process interface tables: every entry of the 14 interfaces reaches its slot with its own
// method descriptor and its arguments, the context's descriptor comes back only after success,
// references count their uses, and the class's own dispatch gates, refuses and answers 8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hatcher/class/class_interfaces.h"
#include "hatcher/class/component.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/class_under_test.h"
#include "hatcher/class/tests/recording_call_status.h"
#include "hatcher/class/tests/recording_slots.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/fixed_session.h"
#include "shtc_entry_calls.h"

namespace hq {
namespace {

using testing::cls;

// Cells of distinct values for the parameters of `m`, in the kinds it declares.
std::vector<ArgCell> cellsFor(const RuxMethodDesc& m, uint64_t seed) {
  std::vector<ArgCell> cells(m.paramCount() + 1);
  for (size_t i = 0; i < m.paramCount(); ++i) {
    ArgCell& c = cells[i];
    c.kind = m.params[i].kind;
    c.direction = m.params[i].direction();
    uint64_t v = seed << 8 | (i + 1);
    if (c.kind == RUX_ARG_UUID)
      for (int b = 0; b < 16; ++b) c.value.uuid.bytes[b] = static_cast<uint8_t>(v + b);
    else if (c.kind == RUX_ARG_BOOL)
      c.value.flag = 1;
    else if (c.kind == RUX_ARG_I32)
      c.value.i32 = static_cast<int32_t>(v);
    else
      c.value.word = v << 4;  // pointers and 64-bit values
  }
  return cells;
}

// What reaches the dispatch of a cell: 32-bit values and flags in the low bits only.
bool sameArgument(const ArgCell& got, const ArgCell& want) {
  if (got.kind != want.kind || got.direction != want.direction) return false;
  switch (want.kind) {
    case RUX_ARG_UUID: return got.value.uuid == want.value.uuid;
    case RUX_ARG_BOOL: return got.value.flag == want.value.flag;
    case RUX_ARG_I32: return got.value.i32 == want.value.i32;
    default: return got.value.word == want.value.word;
  }
}

class InProcessTables : public ::testing::Test {
 protected:
  RuxInterface* refOf(size_t row) {
    return shtcInterfaceRefNew(&compRef, cls.interfaces[row].iid, &slots);
  }
  CompRef compRef;
  testing::RecordingSlots slots;
  CallCtx ctx;
  const RuxMethodDescriptor before{99, 99, -1};
};

TEST_F(InProcessTables, EveryEntryReachesItsDescriptorAndSlot) {
  size_t entries = 0;
  for (const ShtcEntryCall& entry : kShtcEntryCalls) {
    SCOPED_TRACE("row " + std::to_string(entry.row) + " entry " +
                 std::to_string(entry.position + 2));
    RuxEntryDesc want = ruxEntryAt(cls, entry.row, entry.position);
    RuxInterface* itf = refOf(entry.row);
    ASSERT_NE(itf, nullptr);
    std::vector<ArgCell> cells = cellsFor(cls.methods[want.slot], entries + 1);
    ctx.methodDescriptor = &before;
    ASSERT_EQ(entry.call(itf, &ctx, cells.data()), HQ_OK);

    ASSERT_EQ(slots.calls.size(), entries + 1);
    const testing::Dispatched& got = slots.calls.back();
    EXPECT_EQ(got.ref, &compRef);
    EXPECT_EQ(got.slot, want.slot);
    ASSERT_NE(got.descriptor, nullptr);
    EXPECT_EQ(got.descriptor->row, entry.row);
    EXPECT_EQ(got.descriptor->index, want.index);
    EXPECT_EQ(got.descriptor->slot, want.slot);
    EXPECT_EQ(got.named, got.descriptor);
    EXPECT_EQ(ctx.methodDescriptor, &before);  // success puts it back
    ASSERT_EQ(got.args.size(), cls.methods[want.slot].paramCount());
    for (size_t i = 0; i < got.args.size(); ++i)
      EXPECT_TRUE(sameArgument(got.args[i], cells[i])) << "argument " << i;
    EXPECT_EQ(itf->release(&ctx, nullptr), HQ_OK);
    ++entries;
  }
  EXPECT_EQ(entries, 90u);
  EXPECT_EQ(compRef.useCount.load(), 1u);  // every reference gave its use back
}

TEST_F(InProcessTables, FailureLeavesTheCalledMethodNamed) {
  slots.answer = 0x80bfc309;
  ArgCell cells[2] = {};
  cells[0].kind = RUX_ARG_STRING;
  // Ping through version 1 and version 3: one slot, each its own descriptor left behind.
  for (size_t row : {0u, 12u}) {
    RuxInterface* itf = refOf(row);
    ctx.methodDescriptor = &before;
    const ShtcEntryCall* ping = nullptr;
    for (const ShtcEntryCall& e : kShtcEntryCalls)
      if (e.row == row && ruxEntryAt(cls, row, e.position).slot == 4) ping = &e;
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->call(itf, &ctx, cells), 0x80bfc309u);
    EXPECT_EQ(ctx.methodDescriptor, ShtcDescriptors::at(row, 7));
    EXPECT_EQ(slots.calls.back().slot, 4u);
    itf->release(&ctx, nullptr);
  }
}

TEST_F(InProcessTables, ReferencesCountTheirUsesAndHoldTheComponent) {
  RuxInterface* itf = refOf(4);
  ASSERT_NE(itf, nullptr);
  EXPECT_EQ(compRef.useCount.load(), 2u);
  uint32_t count = 0;
  EXPECT_EQ(itf->addRef(&ctx, &count), HQ_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(itf->release(&ctx, &count), HQ_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(itf->release(&ctx, nullptr), HQ_OK);
  EXPECT_EQ(compRef.useCount.load(), 1u);
}

TEST_F(InProcessTables, OnlyIncomingInterfacesHaveReferences) {
  EXPECT_EQ(refOf(14), nullptr);  // HatcherEvents
  EXPECT_EQ(refOf(15), nullptr);  // LogEvents
  EXPECT_EQ(shtcInterfaceRefNew(&compRef, ruxUuidFromText("00000000-0000-0000-0000-000000000001"),
                                &slots),
            nullptr);
  EXPECT_EQ(compRef.useCount.load(), 1u);
}

// The class's own dispatch, on a component with its lock, for callers the session admits or not.
class ClassDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    ASSERT_EQ(shtcClassSlotsStart(hqKernel->loggerService()), HQ_OK);
    LockAttrs attrs;
    component.lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
    ASSERT_NE(component.lock, nullptr);
    component.compRef = &compRef;
    compRef.component = &component;
    ctx.callStatus = &callStatus;
    ctx.session = &session;
  }
  void TearDown() override {
    component.lock->release();
    hqKernel = nullptr;
  }
  Status callSlot(uint32_t slot, uint16_t row, uint16_t index) {
    ArgCell cells[kRuxMaxParams] = {};
    return shtcClassSlots()->dispatch(&compRef, &ctx, slot, ShtcDescriptors::at(row, index),
                                      cells);
  }

  KernelHandle kernel;
  Component component;
  CompRef compRef;
  testing::RecordingCallStatus callStatus;
  testing::FixedSession session{u"user"};
  CallCtx ctx;
};

// The standard server methods are the runtime's: a context that lends no server services
// refuses them, never answering success for work nobody did.
TEST_F(ClassDispatch, StandardMethodsWithoutTheRuntimesServicesAreRefused) {
  EXPECT_EQ(callSlot(28, 5, 5), HQ_E_NOT_SUPPORTED);  // IsAdministrator
  EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(callStatus.failed, std::vector<Status>{HQ_E_NOT_SUPPORTED});
  EXPECT_EQ(session.asked, 0);  // an open slot asks no authorization
}

TEST_F(ClassDispatch, AdministrativeSlotsAskTheSessionFirst) {
  // Not an administrator: 6, before anything else happens.
  EXPECT_EQ(callSlot(22, 4, 9), HQ_RC_NOT_AUTHORIZED);  // DeferredStopServer
  EXPECT_EQ(session.asked, 1);
  EXPECT_TRUE(callStatus.failed.empty());
  // An administrator reaches the slot (refused here: the context lends no server services).
  session.administrator = 1;
  EXPECT_EQ(callSlot(22, 4, 9), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(session.asked, 2);
}

TEST_F(ClassDispatch, ComponentGoneOrLockedAnswersEight) {
  ASSERT_EQ(component.lock->hqLockAcquire(1, 1), HQ_OK);  // a destruction holds it
  EXPECT_EQ(callSlot(4, 0, 7), HQ_RC_NO_INSTANCE);
  component.lock->hqLockRelease();
  compRef.component = nullptr;
  EXPECT_EQ(callSlot(4, 0, 7), HQ_RC_NO_INSTANCE);
  EXPECT_TRUE(callStatus.failed.empty());
}

}  // namespace
}  // namespace hq
