#include <gtest/gtest.h>

#include "hq/rux_server_info.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

constexpr RuxUuid kClass{{0xB3, 0x9D, 0xCE, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
constexpr RuxUuid kInterface{{0x31, 0x72, 0xFB, 0xEA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
constexpr RuxUuid kOtherInterface{{0xEE}};

// A class whose component is a counter of live components; its one interface holds a use of the
// component's reference and gives it back on its last release.
class CounterClass final : public RuxClassObject {
 public:
  struct Component {
    int initValue = 0;
  };
  class Face final : public RuxInterface {
   public:
    Face(CompRef* ref) : ref_(ref) { ref->useCount.fetch_add(1); }
    Status addRef(CallCtx*, uint32_t* count) override {
      if (count) *count = static_cast<uint32_t>(++uses_);
      return HQ_OK;
    }
    Status release(CallCtx* ctx, uint32_t* count) override {
      uint64_t left = --uses_;
      if (count) *count = static_cast<uint32_t>(left);
      if (left == 0) {
        CompRef* ref = ref_;
        delete this;
        if (ref->useCount.fetch_sub(1) == 1) return ref->classObject->finalRelease(ctx, ref);
      }
      return HQ_OK;
    }

   private:
    CompRef* ref_;
    uint64_t uses_ = 1;
  };

  int live = 0;

  Status init(CompRef* ref, CallCtx*, void* record) override {
    static_cast<Component*>(ref->component)->initValue = *static_cast<int*>(record);
    return HQ_OK;
  }
  Status classNew(CallCtx* ctx, CompRef** out) override {
    if (Status status = ctx->objOps->newCompRef(this, ctx, out)) return status;
    (*out)->component = new Component;
    ++live;
    return HQ_OK;
  }
  // Reached when the last use goes: the component ends, then the reference.
  Status finalRelease(CallCtx* ctx, CompRef* ref) override {
    delete static_cast<Component*>(ref->component);
    ref->component = nullptr;
    --live;
    return ctx->objOps->destroyCompRef(ctx, ref);
  }
  Status queryInterface(CompRef* ref, CallCtx*, const RuxUuid* iid, RuxInterface** out) override {
    if (!(*iid == kInterface)) return HQ_E_RUX_NO_INTERFACE;
    *out = new Face(ref);
    return HQ_OK;
  }
};

class ObjectOpsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("alice");
    ASSERT_EQ(ctx.objOps->registerClass(&ctx, &kClass, &counter), HQ_OK);
  }
  void TearDown() override {
    EXPECT_EQ(ctx.objOps->unregisterClass(&ctx, &kClass), HQ_OK);
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  CallCtx ctx;
  CounterClass counter;
};

// The sequence of a method that hands out an interface of a new component: create, Init, the
// interface for the out parameter, the creator's use dropped. The interface then keeps the
// component alive until its last release.
TEST_F(ObjectOpsTest, CreatedComponentLivesAsLongAsTheInterfaceHandedOut) {
  CompRef* ref = nullptr;
  ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &kClass, &ref), HQ_OK);
  EXPECT_EQ(ref->useCount.load(), 1u);
  ASSERT_NE(ref->serverInfo, nullptr);  // its call figures, ended with the reference
  EXPECT_EQ(ref->serverInfo->activeCalls.load(), 0u);
  int record = 42;
  ASSERT_EQ(ref->classObject->init(ref, &ctx, &record), HQ_OK);
  EXPECT_EQ(static_cast<CounterClass::Component*>(ref->component)->initValue, 42);

  RuxInterface* face = nullptr;
  ASSERT_EQ(ctx.ctxOps->queryInterfaceOut(ref, &ctx, &kInterface, &face), HQ_OK);
  hqRuxDropCompRefUse(&ctx, ref);
  EXPECT_EQ(counter.live, 1);
  EXPECT_EQ(ref->useCount.load(), 1u);

  face->release(&ctx, nullptr);
  EXPECT_EQ(counter.live, 0);
}

TEST_F(ObjectOpsTest, MissingInterfaceLeavesTheOutEmpty) {
  CompRef* ref = nullptr;
  ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &kClass, &ref), HQ_OK);
  RuxInterface* face = reinterpret_cast<RuxInterface*>(1);
  EXPECT_EQ(ctx.ctxOps->queryInterfaceOut(ref, &ctx, &kOtherInterface, &face), HQ_E_RUX_NO_INTERFACE);
  EXPECT_EQ(face, nullptr);
  // Failure after creation: the creator ends the component through its class object.
  ref->classObject->finalRelease(&ctx, ref);
  EXPECT_EQ(counter.live, 0);
}

TEST_F(ObjectOpsTest, RegistryKnowsEachClassOnce) {
  CompRef* ref = reinterpret_cast<CompRef*>(1);
  EXPECT_EQ(ctx.objOps->createByClsid(&ctx, &kOtherInterface, &ref), HQ_E_RUX_CLASS_NOT_REGISTERED);
  EXPECT_EQ(ref, nullptr);
  CounterClass second;
  EXPECT_EQ(ctx.objOps->registerClass(&ctx, &kClass, &second), HQ_E_RUX_CLASS_REGISTERED);
  EXPECT_EQ(ctx.objOps->unregisterClass(&ctx, &kOtherInterface), HQ_E_RUX_CLASS_NOT_REGISTERED);
}

}  // namespace
}  // namespace hq
