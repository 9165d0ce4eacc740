// The rules of the hatcher's own and the standard method slots (0 to 7, 9 to 32, 42 to 46) as a
// remote caller meets them through the invoke stub and the method skeleton, one table of slots
// written from the interfaces' documentation (not from the class description, which they check):
// which slots are gated, which outputs a failure leaves null, which input arrays reach the method
// as an empty array when the caller sends none, and what each call holds while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/invoke_stubs.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/slot_implementations.h"
#include "hatcher/class/tests/class_under_test.h"
#include "hatcher/class/tests/slot_fixture.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/testsupport/counted_interface.h"

namespace hq {
namespace {

using testing::CountedInterface;

using testing::cls;
using testing::kFailure;

struct SlotRule {
  uint32_t slot;
  bool gated;
  std::vector<size_t> nulled;  // the outputs (by parameter) a failure leaves null
};

const std::vector<SlotRule> kRules = {
    {0, false, {}},         {1, false, {}},          {2, false, {0}},
    {3, false, {}},         {4, false, {}},          {5, false, {0}},
    {6, false, {}},         {7, false, {}},          {9, true, {}},
    {10, true, {}},         {11, false, {}},         {12, false, {2, 3}},
    {13, false, {}},        {14, false, {1, 2, 3}},  {15, false, {1, 2, 3, 4, 5}},
    {16, false, {1, 2, 3, 4, 5}},                    {17, false, {1}},
    {18, false, {1}},       {19, true, {0, 1, 2}},   {20, true, {}},
    {21, true, {}},         {22, true, {}},          {23, true, {}},
    {24, true, {}},         {25, true, {}},          {26, false, {0}},
    {27, false, {2}},       {28, false, {}},         {29, true, {}},
    {30, true, {1}},        {31, true, {0}},         {32, true, {}},
    {42, false, {1}},       {43, false, {0}},        {44, true, {1, 2}},
    {45, true, {}},         {46, false, {3, 4}},
};

// What the method saw of its call.
struct Seen {
  uint64_t componentUses = 0;
  std::vector<uint64_t> interfaceUses;   // per interface argument, while the method ran
  std::vector<const RuxUuid*> uuids;     // where each UUID argument reached the method
  std::vector<RuxUuid> uuidValues;        // and what it held then (the copy ends with the call)
  std::vector<const RuxArray*> arrays;   // each input array as the method received it
  std::vector<uint64_t> arrayCounts;      // and its count then (a made one is gone after)
};

RuxString storedText{};
RuxArray storedArray{0, nullptr, RUX_ARRAY_STRING};
CountedInterface storedReference;
constexpr RuxUuid kStoredUuid = ruxUuidFromText("11111111-2222-3333-4444-555555555555");
constexpr RuxUuid kCallerUuid = ruxUuidFromText("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// Stores every output, then answers `answer`: a careless method that writes its outputs before
// it fails, so that what the skeleton clears shows.
struct RecordingWork {
  static inline Status answer = HQ_OK;
  static inline std::vector<Seen> calls;
  static inline CompRef* ref = nullptr;

  static Status run(Component*, CallCtx* ctx, ArgCell* args) {
    const RuxMethodDesc& m = *ctx->classMetadata;
    Seen seen;
    seen.componentUses = ref->useCount.load();
    for (size_t i = 0; i < m.paramCount(); ++i) {
      void* out = args[i].value.out;
      switch (m.params[i].kind) {
        case RUX_ARG_INTERFACE:
          seen.interfaceUses.push_back(static_cast<CountedInterface*>(args[i].value.itf)->uses);
          break;
        case RUX_ARG_UUID:
          seen.uuids.push_back(&args[i].value.uuid);
          seen.uuidValues.push_back(args[i].value.uuid);
          break;
        case RUX_ARG_ARRAY:
          seen.arrays.push_back(args[i].value.array);
          seen.arrayCounts.push_back(args[i].value.array ? args[i].value.array->count : 99);
          break;
        case RUX_ARG_STRING_OUT: *static_cast<RuxString**>(out) = &storedText; break;
        case RUX_ARG_ARRAY_OUT: *static_cast<RuxArray**>(out) = &storedArray; break;
        case RUX_ARG_INTERFACE_OUT: *static_cast<RuxInterface**>(out) = &storedReference; break;
        case RUX_ARG_I32_OUT: *static_cast<int32_t*>(out) = 42; break;
        case RUX_ARG_BOOL_OUT: *static_cast<uint8_t*>(out) = 1; break;
        case RUX_ARG_DOUBLE_OUT: *static_cast<double*>(out) = 2.5; break;
        case RUX_ARG_UUID_OUT: *static_cast<RuxUuid*>(out) = kStoredUuid; break;
        default: break;
      }
    }
    calls.push_back(seen);
    return answer;
  }
};

// One output location, whatever its kind, preset to something no method stores.
union Location {
  void* pointer;
  int32_t i32;
  uint8_t flag;
  double real;
  RuxUuid uuid;
};

// A marshalled call of one slot: its cells, the caller's output locations and input objects.
struct MarshalledCall {
  explicit MarshalledCall(uint32_t slot) : m(cls.methods[slot]) {
    for (size_t i = 0; i < m.paramCount(); ++i) {
      ArgCell& c = cells[i];
      c.kind = m.params[i].kind;
      c.direction = m.params[i].direction();
      std::memset(&locations[i], 0x5A, sizeof locations[i]);
      if (ruxArgIsOutput(c.kind)) c.value.out = &locations[i];
      if (c.kind == RUX_ARG_UUID) c.value.uuid = kCallerUuid;
      if (c.kind == RUX_ARG_INTERFACE) c.value.itf = &interfaces[i];
      if (c.kind == RUX_ARG_ARRAY) c.value.array = &given[i];
    }
  }
  bool untouched(size_t i) const {
    Location preset;
    std::memset(&preset, 0x5A, sizeof preset);
    return std::memcmp(&preset, &locations[i], sizeof preset) == 0;
  }

  const RuxMethodDesc& m;
  ArgCell cells[kRuxMaxParams + 1] = {};
  Location locations[kRuxMaxParams] = {};
  CountedInterface interfaces[kRuxMaxParams];
  RuxArray given[kRuxMaxParams] = {};
};

class SlotRules : public testing::SlotFixture {
 protected:
  SlotRules() : SlotFixture(RecordingWork::run) {}
  void SetUp() override {
    SlotFixture::SetUp();
    app->ownLevel = arm->ownLevel = LOG_INFO;
    classApp->ownLevel = LOG_WARN;
    RecordingWork::answer = HQ_OK;
    RecordingWork::calls.clear();
    RecordingWork::ref = &compRef;
  }

  // Through the first interface row that carries the slot, as a remote caller calls it.
  Status call(uint32_t slot, MarshalledCall& call) {
    CallRecord record;
    record.compRef = &compRef;
    bool found = false;
    for (size_t row = 0; row < cls.interfaces.size() && !found; ++row)
      for (size_t i = 0; i < ruxEntryCount(cls, row) && !found; ++i)
        if (ruxEntryAt(cls, row, i).slot == static_cast<int16_t>(slot)) {
          record.interfaceIndex = static_cast<int16_t>(row);
          record.methodIndex = ruxEntryAt(cls, row, i).index;
          found = true;
        }
    EXPECT_TRUE(found) << "no interface carries slot " << slot;
    record.argCount = static_cast<uint16_t>(call.m.paramCount());
    record.cells = call.cells;
    shtcInvokeStubs()[2 + slot](&record, &ctx);
    return record.result;
  }
};

// No slot is left without work: an empty entry would be a call through null.
TEST(SlotImplementations, EverySlotHasItsWork) {
  for (size_t slot = 0; slot < shtcImplementations().size(); ++slot)
    EXPECT_NE(shtcImplementations()[slot], nullptr) << "slot " << slot;
}

TEST_F(SlotRules, TheTableAgreesWithTheClass) {
  for (const SlotRule& rule : kRules) {
    const RuxMethodDesc& m = cls.methods[rule.slot];
    EXPECT_EQ(m.gate, rule.gated) << m.traceName;
    for (size_t i = 0; i < m.paramCount(); ++i) {
      bool nulled = std::find(rule.nulled.begin(), rule.nulled.end(), i) != rule.nulled.end();
      EXPECT_EQ(m.params[i].nulledOnFailure(), nulled) << m.traceName << " parameter " << i;
    }
  }
}

// A caller the session does not admit gets 6 from every gated slot, with one WARN line naming
// the method and the caller, the method never run and the outputs as the caller left them; the
// open slots run without asking.
TEST_F(SlotRules, RefusedCallerGetsSixFromEveryGatedSlotOnly) {
  for (const SlotRule& rule : kRules) {
    const RuxMethodDesc& m = cls.methods[rule.slot];
    SCOPED_TRACE(m.traceName);
    records.clear();
    RecordingWork::calls.clear();
    int asked = session.asked;
    MarshalledCall marshalled(rule.slot);
    Status result = call(rule.slot, marshalled);
    if (!rule.gated) {
      EXPECT_EQ(result, HQ_OK);
      EXPECT_EQ(RecordingWork::calls.size(), 1u);
      EXPECT_EQ(session.asked, asked);
      EXPECT_TRUE(records.empty());
      continue;
    }
    EXPECT_EQ(result, HQ_RC_NOT_AUTHORIZED);
    EXPECT_TRUE(RecordingWork::calls.empty());
    EXPECT_EQ(session.asked, asked + 1);
    std::u16string name(m.traceName.begin(), m.traceName.end());
    EXPECT_EQ(records, (std::vector<Record>{
                           {"class", LOG_WARN,
                            u"Rux call refused, caller not authorized: {compRef:" +
                                pointerText(&compRef) + u"}->ServerHatcher::" + name +
                                u"() by alice"}}));
    for (size_t i = 0; i < m.paramCount(); ++i)
      if (ruxArgIsOutput(m.params[i].kind)) {
        EXPECT_TRUE(marshalled.untouched(i)) << i;
      }
  }
}

// A failed call leaves exactly the slot's text, array and reference outputs null; value outputs
// (integers, flags, UUIDs, doubles) keep what the method stored. A successful call keeps all, an
// interface result with the use the method gave it (the runtime hands that to the caller).
TEST_F(SlotRules, FailureNullsTheSlotsPointerOutputsOnly) {
  session.administrator = 1;
  for (Status answer : {kFailure, Status{HQ_OK}}) {
    RecordingWork::answer = answer;
    for (const SlotRule& rule : kRules) {
      const RuxMethodDesc& m = cls.methods[rule.slot];
      SCOPED_TRACE(std::string(m.traceName) + (answer ? " failing" : " succeeding"));
      MarshalledCall marshalled(rule.slot);
      EXPECT_EQ(call(rule.slot, marshalled), answer);
      for (size_t i = 0; i < m.paramCount(); ++i) {
        if (!ruxArgIsOutput(m.params[i].kind)) continue;
        bool nulled = answer != HQ_OK &&
                      std::find(rule.nulled.begin(), rule.nulled.end(), i) != rule.nulled.end();
        const Location& got = marshalled.locations[i];
        switch (m.params[i].kind) {
          case RUX_ARG_I32_OUT: EXPECT_EQ(got.i32, 42) << i; break;
          case RUX_ARG_BOOL_OUT: EXPECT_EQ(got.flag, 1) << i; break;
          case RUX_ARG_DOUBLE_OUT: EXPECT_EQ(got.real, 2.5) << i; break;
          case RUX_ARG_UUID_OUT: EXPECT_EQ(got.uuid, kStoredUuid) << i; break;
          case RUX_ARG_STRING_OUT:
            EXPECT_EQ(got.pointer, nulled ? nullptr : &storedText) << i;
            break;
          case RUX_ARG_ARRAY_OUT:
            EXPECT_EQ(got.pointer, nulled ? nullptr : &storedArray) << i;
            break;
          default:  // an interface result, handed on as the method stored it
            EXPECT_EQ(got.pointer, nulled ? nullptr : static_cast<RuxInterface*>(&storedReference))
                << i;
        }
      }
    }
  }
  EXPECT_EQ(storedReference.uses.load(), 1u);
}

// What each call holds while the method runs: the component (all but the LoadBalanceID getter),
// each interface argument (AddLoadBalancer and AddLoadBalancer_2), both given back after; UUID
// arguments (KillSpawnedServer, GetSpawnedServer) reach the method as a copy of the caller's.
TEST_F(SlotRules, WhatACallHoldsAndCopies) {
  session.administrator = 1;
  for (const SlotRule& rule : kRules) {
    const RuxMethodDesc& m = cls.methods[rule.slot];
    SCOPED_TRACE(m.traceName);
    RecordingWork::calls.clear();
    uint64_t uses = compRef.useCount.load();
    MarshalledCall marshalled(rule.slot);
    ASSERT_EQ(call(rule.slot, marshalled), HQ_OK);
    ASSERT_EQ(RecordingWork::calls.size(), 1u);
    const Seen& seen = RecordingWork::calls[0];
    EXPECT_EQ(seen.componentUses, rule.slot == 5 ? uses : uses + 1);
    EXPECT_EQ(compRef.useCount.load(), uses);
    size_t interfaces = 0, uuids = 0;
    for (size_t i = 0; i < m.paramCount(); ++i) {
      if (m.params[i].kind == RUX_ARG_INTERFACE) {
        EXPECT_EQ(seen.interfaceUses.at(interfaces++), 2u) << i;
        EXPECT_EQ(marshalled.interfaces[i].uses.load(), 1u) << i;
      }
      if (m.params[i].kind == RUX_ARG_UUID) {
        EXPECT_NE(seen.uuids.at(uuids), &marshalled.cells[i].value.uuid);
        EXPECT_EQ(seen.uuidValues.at(uuids), marshalled.cells[i].value.uuid);
        ++uuids;
      }
    }
    EXPECT_EQ(interfaces, rule.slot == 0 || rule.slot == 11 ? 1u : 0u);
    EXPECT_EQ(uuids, rule.slot == 10 || rule.slot == 17 ? 1u : 0u);
  }
}

// A missing `available` list (GetRedirectInstance, GetRedirectInstanceByResource) or logging
// configuration (SetStreamLogCfg) reaches the method as an empty array of its element kind,
// freed after the call; a list the caller sent reaches it as it is and stays the caller's.
TEST_F(SlotRules, MissingInputArraysReachTheMethodEmpty) {
  session.administrator = 1;
  struct Case {
    uint32_t slot;
    size_t param;
    uint32_t element;
  };
  for (const Case& c : {Case{12, 1, RUX_ARRAY_STRING}, Case{46, 2, RUX_ARRAY_STRING},
                        Case{32, 0, RUX_ARRAY_LOG_CONFIG}}) {
    SCOPED_TRACE(cls.methods[c.slot].traceName);
    for (bool sent : {false, true}) {
      RecordingWork::calls.clear();
      arrays.made.clear();
      arrays.freed.clear();
      MarshalledCall marshalled(c.slot);
      if (!sent) marshalled.cells[c.param].value.array = nullptr;
      ASSERT_EQ(call(c.slot, marshalled), HQ_OK);
      ASSERT_EQ(RecordingWork::calls.size(), 1u);
      const RuxArray* got = RecordingWork::calls[0].arrays.at(0);
      ASSERT_NE(got, nullptr);
      if (sent) {
        EXPECT_EQ(got, &marshalled.given[c.param]);
        EXPECT_TRUE(arrays.made.empty());
        EXPECT_TRUE(arrays.freed.empty());
      } else {
        EXPECT_EQ(RecordingWork::calls[0].arrayCounts.at(0), 0u);
        EXPECT_EQ(arrays.made, std::vector<uint32_t>{c.element});
        EXPECT_EQ(arrays.freed, std::vector<uint32_t>{c.element});
      }
    }
  }
}

}  // namespace
}  // namespace hq
