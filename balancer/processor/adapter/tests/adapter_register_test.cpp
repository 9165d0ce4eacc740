// Components registered in a cluster through its administration adapter: the entry holds one use
// of the component for as long as it is there, a second registration is refused without a use
// left behind, and whatever is still registered when the cluster goes is ended once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/adapter/tests/adapter_doubles.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "balancer/testsupport/lb_recording_algorithm.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "runtime/rux/admin_objects.h"

namespace hq::testing {
namespace {

class AdapterRegisterTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    LogicalServerDef* definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_SERVER, &algorithm);
    MapAttrs attrs;
    cluster->adminObjects = kernel.hqMapCreate(&attrs, &sink, "ClusterAdminObjs");
    ASSERT_EQ(cluster->lbClusterCreateAdapter(&rt.ctx, &adapter, definition), HQ_OK);
  }
  void TearDown() override {
    if (adapter) adapter->release();
    LbModelTest::TearDown();
  }

  // A component of the test's cluster class, made but not initialised: it holds its creator's
  // use only and has entered no registry of its own.
  std::pair<CompRef*, FakeComponent*> component() {
    CompRef* ref = nullptr;
    EXPECT_EQ(rt.servers.classNew(&rt.ctx, &ref), HQ_OK);
    return rt.servers.made.back();
  }

  MapNode* entryOf(CompRef* ref) {
    return cluster->adminObjects->hqMapFind(0, reinterpret_cast<const char16_t*>(&ref), sizeof ref);
  }

  AdapterRuntime rt;
  LbRecordingAlgorithm algorithm{&processor};
  LbCluster* cluster = nullptr;
  LbClusterAdapter* adapter = nullptr;
};

TEST_F(AdapterRegisterTest, TheEntryHoldsOneUseUntilUnregistered) {
  auto [ref, made] = component();
  ASSERT_EQ(adapter->registerComponent(&rt.ctx, ref), HQ_OK);
  EXPECT_EQ(ref->useCount, 2u);
  MapNode* entry = entryOf(ref);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, CLUSTER_ADMIN_COMPONENT);
  EXPECT_EQ(entry->value, ref);

  adapter->unregisterComponent(&rt.ctx, ref);
  EXPECT_EQ(ref->useCount, 1u);
  EXPECT_EQ(cluster->adminObjects->count(), 0u);
  EXPECT_EQ(made->terminated, 0);  // taken out, not ended: the caller still has it
  EXPECT_TRUE(rt.failed.empty());
}

// Registered already, by the adapter or by its own Init: the insert is refused, made the call's
// error, and the count is what it was.
TEST_F(AdapterRegisterTest, ASecondRegistrationIsRefusedAndLeavesTheCount) {
  CompRef* registered = component().first;
  ASSERT_EQ(adapter->registerComponent(&rt.ctx, registered), HQ_OK);
  CompRef* own = nullptr;
  ASSERT_EQ(rt.sessions.classNew(&rt.ctx, &own), HQ_OK);
  ClusterInitRecord record{cluster, cluster->adminObjects, nullptr};
  ASSERT_EQ(rt.sessions.init(own, &rt.ctx, &record), HQ_OK);
  ASSERT_EQ(own->useCount, 2u);

  for (CompRef* ref : {registered, own}) {
    rt.failed.clear();
    EXPECT_EQ(adapter->registerComponent(&rt.ctx, ref), HQ_E_MAP_KEY_EXISTS);
    EXPECT_EQ(ref->useCount, 2u);
    EXPECT_EQ(rt.failed, std::vector<Status>{HQ_E_MAP_KEY_EXISTS});
  }
  EXPECT_EQ(cluster->adminObjects->count(), 2u);
  EXPECT_EQ(entryOf(own)->kind, CLUSTER_ADMIN_SESSION);
  EXPECT_EQ(rt.destroyedRefs, 0);
  for (CompRef* ref : {registered, own}) adapter->unregisterComponent(&rt.ctx, ref);
}

// Never registered, or taken out before: nothing is dropped.
TEST_F(AdapterRegisterTest, UnregisteringAnUnknownComponentIsHarmless) {
  CompRef* known = component().first;
  CompRef* unknown = component().first;
  ASSERT_EQ(adapter->registerComponent(&rt.ctx, known), HQ_OK);
  adapter->unregisterComponent(&rt.ctx, unknown);
  adapter->unregisterComponent(&rt.ctx, known);
  adapter->unregisterComponent(&rt.ctx, known);
  EXPECT_EQ(known->useCount, 1u);
  EXPECT_EQ(unknown->useCount, 1u);
  EXPECT_EQ(rt.destroyedRefs, 0);
  EXPECT_TRUE(rt.failed.empty());
}

TEST_F(AdapterRegisterTest, TheTeardownEndsAComponentLeftRegisteredOnce) {
  auto [left, leftMade] = component();
  auto [taken, takenMade] = component();
  ASSERT_EQ(adapter->registerComponent(&rt.ctx, left), HQ_OK);
  ASSERT_EQ(adapter->registerComponent(&rt.ctx, taken), HQ_OK);
  adapter->unregisterComponent(&rt.ctx, taken);

  ASSERT_EQ(lbClusterTeardown(cluster), HQ_OK);
  EXPECT_EQ(leftMade->terminated, 1);
  EXPECT_TRUE(leftMade->released);
  EXPECT_EQ(left->useCount, 1u);  // the creator's alone
  EXPECT_EQ(takenMade->terminated, 0);
  EXPECT_EQ(taken->useCount, 1u);
  EXPECT_EQ(cluster->adminObjects, nullptr);
}

// Their callers take components out while the cluster's teardown ends what is registered: each
// entry goes to one of them, whose drop is the only one.
TEST_F(AdapterRegisterTest, UnregistrationsAndTheTeardownTakeEachEntryOnce) {
  constexpr int kComponents = 64;
  std::vector<CompRef*> refs;
  for (int i = 0; i < kComponents; ++i) {
    CompRef* ref = component().first;
    ASSERT_EQ(adapter->registerComponent(&rt.ctx, ref), HQ_OK);
    refs.push_back(ref);
  }
  HostMap* map = cluster->adminObjects;
  std::thread callers([&] {
    for (CompRef* ref : refs) adapter->unregisterComponent(&rt.ctx, ref);
  });
  hqAdminObjectsEnd(map, &rt.ctx);
  callers.join();

  EXPECT_EQ(map->count(), 0u);
  for (auto& [ref, made] : rt.servers.made) {
    EXPECT_EQ(ref->useCount, 1u);
    EXPECT_LE(made->terminated, 1);
  }
  EXPECT_EQ(rt.destroyedRefs, 0);
}

}  // namespace
}  // namespace hq::testing
