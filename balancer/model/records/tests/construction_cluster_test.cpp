// Making a cluster, and the items a cluster and its servers publish.
#include <gtest/gtest.h>

#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/tests/construction_fixture.h"

namespace hq::testing {
namespace {

// Checks what lbClusterCreate fills in and links, what it leaves when an event cannot be made, and
// which items lbClusterPublishProperties names for a cluster and its servers. A created cluster is
// reachable from both its logical server and the processor's array; a failed one must be in
// neither the array nor the pool. The publishing tests need servers in the cluster's own array
// before the call, and withdraw the cluster's items before the cluster goes.
class ClusterCreateTest : public LbModelTest {};

TEST_F(ClusterCreateTest, MakesTheClusterOfTheLogicalServerAndAppendsIt) {
  LogicalServerDef* logical = model().logicalServer(u"A5LS0002.AW000002", u"Cluster Two");
  LbMetaObjects meta;
  LbMetaObject& object = meta.object(35, u"A5LS0002.AW000002");
  LbCluster* cluster = lbClusterCreate(&processor, ctx, &sink, object, nullptr, logical);
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(logical->cluster, cluster);
  EXPECT_EQ(cluster->definition, logical);
  EXPECT_EQ(cluster->loaderContext, object.group());
  EXPECT_EQ(text(cluster->id), u"A5LS0002.AW000002");
  EXPECT_EQ(cluster->joinDone.marker, LB_COUNTER_MARKER);
  EXPECT_EQ(cluster->healthCheckRequest.marker, LB_COUNTER_MARKER);
  EXPECT_TRUE(cluster->connAvailable && cluster->connReady && cluster->peerReset && cluster->lock && cluster->adminObjects);
  ASSERT_EQ(processor.clusters.count, 1);
  EXPECT_EQ(processor.clusters[0], cluster);
  EXPECT_EQ(logical->usable, 1);
  // Hands the cluster to the model fixture; the test does not destroy it itself.
  model().adopt(cluster);
}

TEST_F(ClusterCreateTest, AClusterWhosePeerResetEventCannotBeMadeIsNotMade) {
  LogicalServerDef* logical = model().logicalServer(u"A5LS0002.AW000002", u"Cluster Two");
  // Both counts are taken after the logical server exists, so its memory and strings are not
  // mistaken for leftovers of the failed cluster.
  size_t baseline = pool.live();
  int strings = contexts.stringsHeld.load();
  kernel.failEvent = "PeerReset";
  EXPECT_EQ(lbClusterCreate(&processor, ctx, &sink, nullptr, nullptr, logical), nullptr);
  EXPECT_EQ(logical->usable, 0);
  EXPECT_EQ(processor.clusters.count, 0);
  // The array may hold storage even with a count of 0, so it is freed before the pool is compared.
  processor.clusters.free(&pool);
  EXPECT_EQ(pool.live(), baseline);
  EXPECT_EQ(contexts.stringsHeld.load(), strings);
}

// The items of a published cluster and its servers, by name.
class PublishTest : public ConstructionTest {
 protected:
  // The length bounds the copy. An item that was never published has a null name and gives an
  // empty string, which is how a test checks for its absence.
  static std::u16string nameOf(const LbStatItem& item) {
    return item.name ? std::u16string(item.name, item.nameLength) : std::u16string();
  }
  void TearDown() override {
    // The items are fields of the cluster record, so they are withdrawn while that record still
    // exists, before the base TearDown.
    for (LbStatItem* item : {&cluster->timeoutItem, &cluster->possibleClientsLocalItem, &cluster->possibleServersLocalItem,
                             &cluster->runningServersLocalItem, &cluster->waitingClientsLocalItem,
                             &cluster->timedOutClientsLocalItem})
      lbalgWithdrawItem(&processor, ctx, LB_ITEM_INFORMATION, item, false);
    ConstructionTest::TearDown();
  }
};

TEST_F(PublishTest, PublishesTheClusterPropertiesAndLocalCountersAndTheServerProperties) {
  // The definitions carry the same ids as the components below, so the servers take the names Idle
  // and Busy from them, and these names appear in the item names.
  model().serverDef(logical, u"S1", u"Idle");
  model().serverDef(logical, u"S2", u"Busy");
  LbMetaObject& host = hatcher();
  LbServer* idle = nullptr;
  LbServer* busy = nullptr;
  ASSERT_EQ(create(server(u"S1", &host).integer(LB_KEY_LB_SERVER_SHUTDOWN_AFTER, 5), &idle), HQ_OK);
  ASSERT_EQ(create(server(u"S2", &host), &busy), HQ_OK);
  // The servers are put in the cluster's array by hand so that the publish call can reach them.
  ASSERT_EQ(cluster->servers.append(&pool, idle), HQ_OK);
  ASSERT_EQ(cluster->servers.append(&pool, busy), HQ_OK);
  // A value other than 0, so that the later check for 0 proves that publishing reset the cell.
  cluster->possibleClientsLocal.value = 7;
  LbCluster* clusters[] = {cluster};
  ASSERT_EQ(lbClusterPublishProperties(&processor, ctx, clusters, 1), HQ_OK);
  const std::u16string prefix = u"LogicalServer.Cluster One.";
  EXPECT_EQ(nameOf(cluster->timeoutItem), prefix + u"ClusterTimeout");
  EXPECT_EQ(cluster->timeoutItem.descriptionId, LB_PROP_CLUSTER_TIMEOUT);
  EXPECT_EQ(nameOf(cluster->possibleClientsLocalItem), prefix + u"PossibleConcurrentClientConnections.Local");
  EXPECT_EQ(cluster->possibleClientsLocal.get(), 0) << "a cell starts at 0 with its item";
  EXPECT_EQ(nameOf(cluster->possibleServersLocalItem), prefix + u"PossibleConcurrentServers.Local");
  // Without a MultiBridge server both items point at the clients cell, so the two names show the
  // same number.
  EXPECT_EQ(cluster->possibleServersLocalItem.value, &cluster->possibleClientsLocal) << "no MultiBridge";
  EXPECT_EQ(nameOf(cluster->runningServersLocalItem), prefix + u"CurrentRunningServers.Local");
  EXPECT_EQ(nameOf(cluster->waitingClientsLocalItem), prefix + u"CurrentWaitingClients.Local");
  EXPECT_EQ(nameOf(cluster->timedOutClientsLocalItem), prefix + u"TotalTimedOutClients.Local");
  EXPECT_EQ(cluster->connectedClients.marker, LB_COUNTER_MARKER);
  EXPECT_EQ(nameOf(idle->startSizeItem), prefix + u"Idle.StartSize");
  EXPECT_EQ(nameOf(idle->idleTimeoutItem), prefix + u"Idle.InactivityTimeout");
  EXPECT_EQ(nameOf(idle->launchTimeoutItem), prefix + u"Idle.LaunchTimeout");
  EXPECT_EQ(nameOf(busy->idleTimeoutItem), u"") << "published only with LBServerShutdownAfter";
  EXPECT_EQ(nameOf(busy->launchTimeoutItem), prefix + u"Busy.LaunchTimeout");
  // Gives back the array storage that the two appends took from the pool.
  cluster->servers.free(&pool);
}

}  // namespace
}  // namespace hq::testing
