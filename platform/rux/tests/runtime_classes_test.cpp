// Runtime classes: registered at start, a component that lives while a reference to it does and
// ends once, in-process calls through the description, and the classes SpawnedServer and
// ClusterInstance holding what their init records name.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "platform/rux/classes/cluster_instance.h"
#include "platform/rux/classes/runtime_class_descriptions.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/classes/spawned_server.h"
#include "platform/rux/tests/runtime_class_fixture.h"
#include "runtime/rux/session_bind.h"

namespace hq::testing {
namespace {

using ruxclasses::kClusterInstance;
using ruxclasses::kSpawnedServer;

class RuntimeClasses : public RuntimeClassFixture {};

TEST_F(RuntimeClasses, EveryListedClassIsFoundByItsIdentifierFromTheStart) {
  CallCtx ctx = contextOf("tester");
  for (const rux::RuntimeClassEntry& entry : rux::runtimeClassList()) {
    SCOPED_TRACE(std::string(entry.description->name));
    EXPECT_NE(ruxRuntimeClassOf(entry.description->interfaces[0].iid), nullptr);
    CompRef* ref = nullptr;
    ASSERT_EQ(ctx.objOps->createByClsid(&ctx, &entry.description->clsid, &ref), HQ_OK);
    EXPECT_EQ(&ref->classObject->description(), entry.description);
    EXPECT_EQ(ref->classObject->finalRelease(&ctx, ref), HQ_OK);
  }
  // Every class a client may meet behind a returned reference is one the runtime makes.
  for (const RuxClassDesc* cls : kRuntimeClassDescriptions) {
    CompRef* ref = nullptr;
    EXPECT_EQ(ctx.objOps->createByClsid(&ctx, &cls->clsid, &ref), HQ_OK) << cls->name;
    if (ref) ref->classObject->finalRelease(&ctx, ref);
  }
  CompRef* ref = nullptr;
  EXPECT_EQ(ctx.objOps->createByClsid(&ctx, &kTallyIid, &ref), HQ_E_RUX_CLASS_NOT_REGISTERED);
  EXPECT_EQ(liveComponents(), 0u);
  hqRuxCtxEnd(&ctx);
}

TEST_F(RuntimeClasses, AComponentLivesWhileAnyOfItsReferencesDoesAndEndsOnce) {
  CallCtx ctx = contextOf("tester");
  TallyInit init{40, HQ_OK, &closes};
  RuxInterface* tally = nullptr;
  ASSERT_EQ(rux::newRuntimeReference(&ctx, kTallyClsid, &init, kTallyIid, &tally), HQ_OK);
  EXPECT_EQ(liveComponents(), 1u);
  CompRef* ref = nullptr;
  size_t row = 9;
  ASSERT_TRUE(rux::runtimeInterfaceTarget(tally, &ref, &row));
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(ref->useCount.load(), 1u);  // the creator's use went once the reference held it
  RuxInterface* mirror = nullptr;
  ASSERT_EQ(ctx.ctxOps->queryInterfaceOut(ref, &ctx, &kMirrorIid, &mirror), HQ_OK);
  uint32_t uses = 0;
  tally->addRef(&ctx, &uses);
  EXPECT_EQ(uses, 2u);
  tally->release(&ctx, nullptr);
  tally->release(&ctx, nullptr);
  EXPECT_EQ(closes.load(), 0);  // the other interface still holds the component
  EXPECT_EQ(addTo(mirror, &ctx, 2), HQ_E_INVALID_ARG);  // the Mirror's first method is Echo
  mirror->release(&ctx, nullptr);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(liveComponents(), 0u);
  hqRuxCtxEnd(&ctx);
}

TEST_F(RuntimeClasses, AFailedStepEndsTheComponentAndHandsOutNothing) {
  struct Case {
    const char* name;
    RuxUuid clsid;
    Status initStatus;
    RuxUuid iid;
    Status expected;
    int closes;
  };
  const Case cases[] = {
      {"init fails", kTallyClsid, HQ_E_INVALID_ARG, kTallyIid, HQ_E_INVALID_ARG, 1},
      {"no such interface", kTallyClsid, HQ_OK, kSpawnedServer, HQ_E_RUX_NO_INTERFACE, 1},
      {"no such class", kTallyIid, HQ_OK, kTallyIid, HQ_E_RUX_CLASS_NOT_REGISTERED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closes = 0;
    CallCtx ctx = contextOf("tester");
    TallyInit init{0, c.initStatus, &closes};
    RuxInterface* out = reinterpret_cast<RuxInterface*>(&init);
    EXPECT_EQ(rux::newRuntimeReference(&ctx, c.clsid, &init, c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(closes.load(), c.closes);
    EXPECT_EQ(liveComponents(), 0u);
    hqRuxCtxEnd(&ctx);
  }
}

TEST_F(RuntimeClasses, InProcessCallsRunTheDescribedSlotAndRefuseOthers) {
  CallCtx ctx = contextOf("tester");
  TallyInit init{1, HQ_OK, &closes};
  RuxInterface* tally = nullptr;
  ASSERT_EQ(rux::newRuntimeReference(&ctx, kTallyClsid, &init, kTallyIid, &tally), HQ_OK);
  EXPECT_EQ(addTo(tally, &ctx, 2), HQ_OK);
  int32_t total = 0;
  ArgCell cells[2] = {ruxArgCell<RUX_ARG_I32>(3), ruxArgCell<RUX_ARG_I32_OUT>(&total)};
  EXPECT_EQ(rux::callRuntimeInterface(tally, &ctx, kAddIndex, cells, 2), HQ_OK);
  EXPECT_EQ(total, 6);

  ArgCell wrongKind[2] = {ruxArgCell<RUX_ARG_I64>(3), ruxArgCell<RUX_ARG_I32_OUT>(&total)};
  testing::CountedInterface notRuntime;
  struct Case {
    const char* name;
    RuxInterface* target;
    uint16_t index;
    ArgCell* cells;
    uint16_t count;
    Status expected;
  };
  const Case cases[] = {
      {"too few cells", tally, kAddIndex, cells, 1, HQ_E_INVALID_ARG},
      {"a cell of another kind", tally, kAddIndex, wrongKind, 2, HQ_E_INVALID_ARG},
      {"an index without a method", tally, 9, cells, 2, HQ_E_RUX_NO_METHOD},
      {"the runtime's own entries", tally, 1, cells, 2, HQ_E_RUX_NO_METHOD},
      {"a reference of no runtime class", &notRuntime, kAddIndex, cells, 2, HQ_E_RUX_NO_METHOD},
      {"no reference", nullptr, kAddIndex, cells, 2, HQ_E_RUX_NO_METHOD},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rux::callRuntimeInterface(c.target, &ctx, c.index, c.cells, c.count), c.expected)
        << c.name;
  EXPECT_EQ(addTo(tally, &ctx, 0), HQ_OK);
  EXPECT_EQ(lastTotal, 6);  // the refused calls changed nothing
  tally->release(&ctx, nullptr);
  EXPECT_EQ(closes.load(), 1);
  hqRuxCtxEnd(&ctx);
}

// Calls and the references' counts from several threads at once: every addition counts and the
// component ends once, after the last release.
TEST_F(RuntimeClasses, ManyThreadsCallAndReleaseAtOnce) {
  CallCtx ctx = contextOf("tester");
  TallyInit init{0, HQ_OK, &closes};
  RuxInterface* tally = nullptr;
  ASSERT_EQ(rux::newRuntimeReference(&ctx, kTallyClsid, &init, kTallyIid, &tally), HQ_OK);
  constexpr int kThreads = 6;
  constexpr int kCalls = 200;
  for (int i = 0; i < kThreads; ++i) tally->addRef(&ctx, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      CallCtx own = contextOf("tester");
      for (int n = 0; n < kCalls; ++n) EXPECT_EQ(addTo(tally, &own, 1), HQ_OK);
      tally->release(&own, nullptr);
      hqRuxCtxEnd(&own);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(addTo(tally, &ctx, 0), HQ_OK);
  EXPECT_EQ(lastTotal, kThreads * kCalls);
  EXPECT_EQ(closes.load(), 0);
  tally->release(&ctx, nullptr);
  EXPECT_EQ(closes.load(), 1);
  hqRuxCtxEnd(&ctx);
}

TEST_F(RuntimeClasses, ASpawnedServerHoldsWhatItsRecordNamesUntilItEnds) {
  struct Case {
    const char* name;
    bool launched;
    const char16_t* logicalServer;
    const char16_t* expectedLogical;
  };
  const Case cases[] = {
      {"registered, in a logical server", true, u"Sales - Logical", u"Sales - Logical"},
      {"not registered yet, no logical server", false, nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallCtx ctx = contextOf("tester");
    CompRef* hatcher = nullptr;
    ASSERT_EQ(ctx.objOps->newCompRef(&hatcherClass, &ctx, &hatcher), HQ_OK);
    testing::CountedInterface launched;
    std::u16string server = u"Sales server";
    std::u16string logical = c.logicalServer ? c.logicalServer : u"";
    SpawnedServerInit init{};
    hatcher->useCount.fetch_add(1);  // the use GetSpawnedServer adds for the component
    init.hatcher = hatcher;
    init.launched = c.launched ? &launched : nullptr;
    init.serverId = kTallyIid;
    init.classId = kMirrorIid;
    init.logicalServer = c.logicalServer ? logical.data() : nullptr;
    init.logicalServerLength = logical.size();
    init.server = server.data();
    init.serverLength = server.size();
    RuxInterface* spawned = nullptr;
    ASSERT_EQ(rux::newRuntimeReference(&ctx, kSpawnedServerClass.clsid, &init, kSpawnedServer,
                                       &spawned),
              HQ_OK);
    server.assign(u"changed");  // the component keeps copies
    logical.assign(u"changed");
    CompRef* ref = nullptr;
    size_t row = 0;
    ASSERT_TRUE(rux::runtimeInterfaceTarget(spawned, &ref, &row));
    const auto* component = static_cast<const rux::SpawnedServer*>(ref->component);
    EXPECT_EQ(component->hatcher(), hatcher);
    EXPECT_EQ(component->launched(), c.launched ? &launched : nullptr);
    EXPECT_EQ(component->serverId(), kTallyIid);
    EXPECT_EQ(component->classId(), kMirrorIid);
    EXPECT_EQ(component->server(), u"Sales server");
    EXPECT_EQ(component->logicalServer(), c.expectedLogical);
    EXPECT_EQ(hatcher->useCount.load(), 2u);
    EXPECT_EQ(launched.uses.load(), c.launched ? 2u : 1u);
    spawned->release(&ctx, nullptr);
    EXPECT_EQ(hatcher->useCount.load(), 1u);
    EXPECT_EQ(launched.uses.load(), 1u);
    EXPECT_EQ(liveComponents(), 0u);
    ctx.objOps->destroyCompRef(&ctx, hatcher);
    hqRuxCtxEnd(&ctx);
  }
}

// A failed init still gives the Server Hatcher's use back.
TEST_F(RuntimeClasses, ASpawnedServerRecordWithoutTheServerHatcherOrTextIsRefused) {
  CallCtx ctx = contextOf("tester");
  CompRef* hatcher = nullptr;
  ASSERT_EQ(ctx.objOps->newCompRef(&hatcherClass, &ctx, &hatcher), HQ_OK);
  SpawnedServerInit withoutHatcher{};
  SpawnedServerInit withoutText{};
  withoutText.hatcher = hatcher;
  withoutText.serverLength = 4;
  hatcher->useCount.fetch_add(1);
  for (SpawnedServerInit* init :
       {&withoutHatcher, &withoutText, static_cast<SpawnedServerInit*>(nullptr)}) {
    RuxInterface* spawned = nullptr;
    EXPECT_EQ(rux::newRuntimeReference(&ctx, kSpawnedServerClass.clsid, init, kSpawnedServer,
                                       &spawned),
              HQ_E_INVALID_ARG);
    EXPECT_EQ(spawned, nullptr);
  }
  EXPECT_EQ(hatcher->useCount.load(), 1u);
  EXPECT_EQ(liveComponents(), 0u);
  ctx.objOps->destroyCompRef(&ctx, hatcher);
  hqRuxCtxEnd(&ctx);
}

TEST_F(RuntimeClasses, AClusterInstanceKeepsCopiesOfTheLogicalServersIdAndName) {
  CallCtx ctx = contextOf("tester");
  std::u16string id = u"A5XQ0001.AV000001";
  std::u16string name = u"Cluster - Logical";
  LogicalServerDef cluster{};
  cluster.id = id.data();
  cluster.idLength = id.size();
  cluster.name = name.data();
  cluster.nameLength = name.size();
  ClusterInstanceInit init{&cluster};
  RuxInterface* instance = nullptr;
  ASSERT_EQ(rux::newRuntimeReference(&ctx, kClusterInstanceClass.clsid, &init, kClusterInstance,
                                     &instance),
            HQ_OK);
  id.assign(u"gone");  // a refresh frees the configuration the record came from
  name.assign(u"gone");
  cluster.id = nullptr;
  cluster.name = nullptr;
  CompRef* ref = nullptr;
  size_t row = 0;
  ASSERT_TRUE(rux::runtimeInterfaceTarget(instance, &ref, &row));
  const auto* component = static_cast<const rux::ClusterInstance*>(ref->component);
  EXPECT_EQ(component->id(), u"A5XQ0001.AV000001");
  EXPECT_EQ(component->name(), u"Cluster - Logical");
  instance->release(&ctx, nullptr);

  ClusterInstanceInit none{nullptr};
  EXPECT_EQ(rux::newRuntimeReference(&ctx, kClusterInstanceClass.clsid, &none, kClusterInstance,
                                     &instance),
            HQ_E_INVALID_ARG);
  EXPECT_EQ(liveComponents(), 0u);
  hqRuxCtxEnd(&ctx);
}

}  // namespace
}  // namespace hq::testing
