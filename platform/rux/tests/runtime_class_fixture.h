// Two runtime classes of the tests' own, registered beside the runtime's: Tally (a count that
// Add raises; a second interface, Mirror, echoes a text) and Maker (hands out a new Tally), which
// the fixture can serve to remote callers.
#pragma once

#include <atomic>
#include <string>

#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/tests/serving_fixture.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/plain_class_object.h"

namespace hq::testing {

inline constexpr RuxUuid kTallyClsid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C1");
inline constexpr RuxUuid kTallyIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C2");
inline constexpr RuxUuid kMirrorIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000C3");
inline constexpr RuxUuid kMakerClsid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000D1");
inline constexpr RuxUuid kMakerIid = ruxUuidFromText("6F1C2A10-0000-4000-8000-0000000000D2");
inline constexpr uint16_t kAddIndex = 3;
inline constexpr uint16_t kEchoIndex = 3;
inline constexpr uint16_t kMakeIndex = 3;

inline constexpr std::array<RuxMethodDesc, 2> kTallyMethods = {{
    {"Tally.Add", "Add", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" value=", RUX_ARG_I32}, P{" total=", RUX_ARG_I32_OUT}}},
    {"Mirror.Echo", "Echo", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {P{" text=", RUX_ARG_STRING}, P{" same=", RUX_ARG_STRING_OUT}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 2> kTallyInterfaces = {{
    {"Tally", 0, kTallyIid, false, -1, {{{kAddIndex, 0}}}},
    {"Mirror", 0, kMirrorIid, false, -1, {{{kEchoIndex, 1}}}},
}};
inline constexpr RuxClassDesc kTallyClass{"Tally", kTallyClsid, kTallyMethods, kTallyInterfaces};

inline constexpr std::array<RuxMethodDesc, 1> kMakerMethods = {{
    {"Maker.Make", "Make", false, RuxStubVariant::kInterfaceResult, RuxTraceForm::kFull,
     {P{" start=", RUX_ARG_I32}, P{" made=", RUX_ARG_INTERFACE_OUT, 0, &kTallyIid}}},
}};
inline constexpr std::array<RuxInterfaceDesc, 1> kMakerInterfaces = {{
    {"Maker", 0, kMakerIid, false, -1, {{{kMakeIndex, 0}}}},
}};
inline constexpr RuxClassDesc kMakerClass{"Maker", kMakerClsid, kMakerMethods, kMakerInterfaces};

// Init record of a Tally: its first total, what its init answers, where it counts its ends.
struct TallyInit {
  int32_t start;
  Status initStatus;
  std::atomic<int>* closes;
};

class Tally final : public rux::RuntimeComponent {
 public:
  Status init(CallCtx*, void* record) override {
    const auto* init = static_cast<const TallyInit*>(record);
    closes_ = init->closes;
    total_ = init->start;
    return init->initStatus;
  }
  Status call(CallCtx* ctx, size_t slot, ArgCell* cells) override {
    if (slot == 0) return rux::callSlot<kTallyClass, 0>(this, &Tally::add, ctx, cells);
    return rux::callSlot<kTallyClass, 1>(this, &Tally::echo, ctx, cells);
  }
  void close(CallCtx*) override { ++*closes_; }

 private:
  Status add(CallCtx*, int32_t value, int32_t* total) {
    *total = total_ += value;
    return HQ_OK;
  }
  Status echo(CallCtx* ctx, RuxString* text, RuxString** same) {
    uint32_t units = text ? text->units() : 0;
    Status status = ctx->ctxOps->newString(ctx, 1, units, same);
    if (status == HQ_OK && units)
      std::char_traits<char16_t>::copy((*same)->text(), text->text(), units);
    return status;
  }

  std::atomic<int>* closes_ = nullptr;
  std::atomic<int32_t> total_{0};
};

// Makes Tallies that count their ends in `closes`.
class Maker final : public rux::RuntimeComponent {
 public:
  static inline std::atomic<int>* closes = nullptr;

  Status init(CallCtx*, void*) override { return HQ_OK; }
  Status call(CallCtx* ctx, size_t, ArgCell* cells) override {
    return rux::callSlot<kMakerClass, 0>(this, &Maker::make, ctx, cells);
  }

 private:
  Status make(CallCtx* ctx, int32_t start, RuxInterface** made) {
    TallyInit init{start, HQ_OK, closes};
    return rux::newRuntimeReference(ctx, kTallyClsid, &init, kTallyIid, made);
  }
};

inline constexpr rux::RuntimeClassEntry kTallyEntry{&kTallyClass,
                                                    rux::makeRuntimeComponent<Tally>};
inline constexpr rux::RuntimeClassEntry kMakerEntry{&kMakerClass,
                                                    rux::makeRuntimeComponent<Maker>};

// A class of no runtime kind, for references made by hand.
class PlainClass final : public PlainClassObject {};

class RuntimeClassFixture : public ServingFixture {
 protected:
  void SetUp() override {
    ServingFixture::SetUp();
    baseline_ = rux::runtime().objectOps.components().live();
    Maker::closes = &closes;
    CallCtx ctx = contextOf("tester");
    ASSERT_EQ(ctx.objOps->registerClass(&ctx, &kTallyClsid, &tallyClass_), HQ_OK);
    ASSERT_EQ(ctx.objOps->registerClass(&ctx, &kMakerClsid, &makerClass_), HQ_OK);
    hqRuxCtxEnd(&ctx);
  }
  void TearDown() override {
    served.reset();  // the served connections' uses go first
    CallCtx ctx = contextOf("tester");
    if (maker_) {
      EXPECT_EQ(ctx.objOps->registerComponent(&ctx, 0, maker_), HQ_OK);
      maker_->classObject->finalRelease(&ctx, maker_);
    }
    EXPECT_EQ(ctx.objOps->unregisterClass(&ctx, &kTallyClsid), HQ_OK);
    EXPECT_EQ(ctx.objOps->unregisterClass(&ctx, &kMakerClsid), HQ_OK);
    hqRuxCtxEnd(&ctx);
    EXPECT_EQ(liveComponents(), 0u);
    ServingFixture::TearDown();
  }

  // Serves a Maker for hellos that name its class.
  void serveMaker() {
    CallCtx ctx = contextOf("tester");
    ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &kMakerClsid, &maker_), HQ_OK);
    ASSERT_EQ(ctx.objOps->registerComponent(&ctx, 1, maker_), HQ_OK);
    hqRuxCtxEnd(&ctx);
  }

  uint64_t liveComponents() const {
    return rux::runtime().objectOps.components().live() - baseline_;
  }

  // Add `value` to a Tally in process; the total goes to lastTotal.
  Status addTo(RuxInterface* tally, CallCtx* ctx, int32_t value) {
    int32_t total = 0;
    ArgCell cells[2] = {ruxArgCell<RUX_ARG_I32>(value), ruxArgCell<RUX_ARG_I32_OUT>(&total)};
    Status status = rux::callRuntimeInterface(tally, ctx, kAddIndex, cells, 2);
    if (status == HQ_OK) lastTotal = total;
    return status;
  }

  std::atomic<int> closes{0};
  std::atomic<int32_t> lastTotal{0};
  PlainClass hatcherClass;

 private:
  rux::RuntimeClassObject tallyClass_{kTallyEntry};
  rux::RuntimeClassObject makerClass_{kMakerEntry};
  CompRef* maker_ = nullptr;
  uint64_t baseline_ = 0;
};

}  // namespace hq::testing
