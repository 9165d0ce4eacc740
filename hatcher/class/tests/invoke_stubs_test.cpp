// The invoke stubs: the table's shape, every stub reaching its slot with the record's descriptor
// and a copy of its cells while it holds the component (slot 5 does not), records that do not
// match the method refused, and the use-count entries.
#include "hatcher/class/invoke_stubs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/class/class_slots.h"
#include "hatcher/class/server_hatcher_desc.h"

namespace hq {
namespace {

const RuxClassDesc& cls = kServerHatcherClass;

struct Seen {
  uint32_t slot;
  const RuxMethodDescriptor* descriptor;
  const RuxMethodDescriptor* named;
  uint64_t uses;
  std::vector<ArgCell> args;
  const ArgCell* where;
};

class RecordingSlots final : public ShtcSlots {
 public:
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor* d,
                  ArgCell* args) override {
    seen.push_back({slot, d, ctx->methodDescriptor, ref->useCount.load(),
                    std::vector<ArgCell>(args, args + cls.methods[slot].paramCount()), args});
    return answer;
  }
  std::vector<Seen> seen;
  Status answer = 0x80bfc31d;
};

class Objects final : public RuxObjOps {
 public:
  Status createByClsid(CallCtx*, const RuxUuid*, CompRef**) override { return HQ_OK; }
  Status newCompRef(RuxClassObject*, CallCtx*, CompRef**) override { return HQ_OK; }
  Status destroyCompRef(CallCtx*, CompRef*) override {
    ++destroyed;
    return 0x803fcfee;
  }
  Status registerClass(CallCtx*, const RuxUuid*, RuxClassObject*) override { return HQ_OK; }
  Status unregisterClass(CallCtx*, const RuxUuid*) override { return HQ_OK; }
  int destroyed = 0;
};

class InvokeStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    shtcInvokeStubsUse(&slots);
    ctx.objOps = &objects;
  }
  void TearDown() override { shtcInvokeStubsUse(nullptr); }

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

  RecordingSlots slots;
  Objects objects;
  CompRef compRef;
  CallCtx ctx;
};

TEST_F(InvokeStubs, TableHasEveryStubButSlotEight) {
  const auto& stubs = shtcInvokeStubs();
  for (size_t e = 0; e < stubs.size(); ++e) EXPECT_EQ(stubs[e] == nullptr, e == 10) << e;
}

TEST_F(InvokeStubs, EveryStubReachesItsSlotHoldingTheComponent) {
  for (uint32_t slot = 0; slot < 48; ++slot) {
    if (slot == 8) continue;
    SCOPED_TRACE("slot " + std::to_string(slot));
    std::vector<ArgCell> cells;
    CallRecord record = recordFor(slot, &cells);
    shtcInvokeStubs()[2 + slot](&record, &ctx);
    EXPECT_EQ(record.result, slots.answer);
    ASSERT_FALSE(slots.seen.empty());
    const Seen& seen = slots.seen.back();
    EXPECT_EQ(seen.slot, slot);
    EXPECT_EQ(seen.descriptor, ShtcDescriptors::at(record.interfaceIndex, record.methodIndex));
    EXPECT_EQ(seen.named, seen.descriptor);
    EXPECT_EQ(seen.uses, slot == 5 ? 1u : 2u);  // slot 5 holds nothing
    EXPECT_NE(seen.where, record.cells);        // the stub's own copy
    for (size_t i = 0; i < seen.args.size(); ++i)
      EXPECT_TRUE(seen.args[i].value.uuid == cells[i].value.uuid) << "cell " << i;
    EXPECT_EQ(compRef.useCount.load(), 1u);
  }
  EXPECT_EQ(slots.seen.size(), 47u);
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
  EXPECT_TRUE(slots.seen.empty());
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

}  // namespace
}  // namespace hq
