// Administration items of clusters and servers in the runtime's own statistics service: their
// names and categories, live values, servers without a local definition held back until their
// peer joins, and withdrawal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_map.h"
#include "balancer/algsupport/tests/forwarding_statistics.h"

namespace hq::testing {
namespace {

// One reading copied into owned strings, so it stays comparable after the listing has ended. The
// defaulted equality covers all five fields, so an expectation must also give the one of count and
// time that the item's kind does not use, which is 0 in the rows below.
struct Shown {
  std::u16string category;
  std::u16string name;
  uint32_t kind;
  int64_t count;
  double time;
  bool operator==(const Shown&) const = default;
};

class Collect final : public StatisticsReader {
 public:
  // The texts are built from pointer and length, so the reader does not rely on a terminator.
  void item(const StatisticsReading& r) override {
    seen.push_back({std::u16string(r.category, r.categoryLength), std::u16string(r.name, r.nameLength), r.kind,
                    r.count, r.time});
  }
  std::vector<Shown> seen;
};

// The runtime's service, answering removals with a chosen status.
class AnsweringService final : public ForwardingStatistics {
 public:
  // A chosen failure is returned before the real service is reached, so a refused item is not
  // added there either.
  Status addItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length, StatisticsItem* item) override {
    if (addAnswer != HQ_OK) return addAnswer;
    return real.addItem(ref, ctx, category, length, item);
  }
  // Unlike addItem, this counts the call and performs the real removal first, and only then
  // replaces the answer. A test can therefore see a failure status although the item has really
  // been taken out of the service.
  Status removeItem(CompRef* ref, CallCtx* ctx, const char16_t* category, uint32_t length, const char16_t* name,
                    uint64_t nameLength) override {
    ++removals;
    Status status = real.removeItem(ref, ctx, category, length, name, nameLength);
    return removeAnswer != HQ_OK ? removeAnswer : status;
  }

  Status addAnswer = HQ_OK;
  Status removeAnswer = HQ_OK;
  int removals = 0;
};

class StatItemsTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.statistics = &service;
    processor.adminObject = &component;
    cluster = model().cluster(u"A5LS0001", model().logicalServer(u"A5LS0001", u"Sales"));
    machine = model().machine(u"peer-b");
    host = model().host(u"HB", u"Hatcher B", machine, 8562);
  }
  // The entries of these maps are freed through their pool, so the maps are released before the
  // base class takes its own state down.
  void TearDown() override {
    for (HostMap* map : maps) map->release();
    LbModelTest::TearDown();
  }

  // Reads from the real service, past the chosen answers. Without a category the null pointer and
  // length 0 list the items of all categories, which is how the tests check that nothing at all is
  // left.
  std::vector<Shown> shown(const char16_t* category = nullptr) {
    Collect reader;
    EXPECT_EQ(service.real.listItems(&component, ctx, category, category ? textLength(category) : 0, &reader), HQ_OK);
    return reader.seen;
  }
  // A server of the cluster that this Server Hatcher does not define, run by a remote peer.
  LbServer* remoteServer(const char16_t* id) {
    LbServer* server = model().server(cluster, id, host);
    server->remoteProperties = kernel.hqMapCreate(nullptr, &sink, "RemoteProperites");
    server->remoteProperties->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
    maps.push_back(server->remoteProperties);
    return server;
  }
  // The null cluster makes this a server item, named after the server's own cluster and id. The
  // value is read as a u16 by address, so what `value` points to has to outlive the publication.
  Status publishServerItem(LbServer* server, LbStatItem* item, const char16_t* name, const void* value) {
    return lbalgPublishStatItem(nullptr, server, ctx, item, LB_ITEM_INFORMATION, name, textLength(name),
                                LB_PROP_START_SIZE, 0, LB_VALUE_SHORT, value);
  }
  static uint64_t textLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

  AnsweringService service;
  CompRef component{};
  LbCluster* cluster = nullptr;
  LbMachine* machine = nullptr;
  LbHost* host = nullptr;
  std::vector<HostMap*> maps;
};

TEST_F(StatItemsTest, ClusterCountersAreShownLiveUnderTheirCategoriesAndLeaveWithTheirNames) {
  size_t before = pool.live();
  ASSERT_EQ(lbClusterPublishCounters(cluster, ctx), HQ_OK);
  // Ten live allocations, one name for each item: two under Information and eight under Counters.
  // Withdrawing frees them, which brings the pool back to `before` at the end of the test.
  EXPECT_EQ(pool.live(), before + 10);
  // The cells change only after publication. The readings below still show 3, 7 and 1.5, because
  // the runtime holds the addresses and not copies.
  cluster->activePeers.add(3);
  cluster->possibleClients.add(7);
  cluster->totalWaitingTime = 1.5;

  // Kind 4 is LB_VALUE_COUNT. Both items show 7 although only possibleClients was raised: in a
  // cluster that is not multi-bridge, the servers item reads the clients' cell too.
  EXPECT_EQ(shown(u"Information"),
            (std::vector<Shown>{{u"Information", u"LogicalServer.Sales.PossibleConcurrentClientConnections", 4, 7, 0},
                                {u"Information", u"LogicalServer.Sales.PossibleConcurrentServers", 4, 7, 0}}));
  std::vector<Shown> counters = shown(u"Counters");
  ASSERT_EQ(counters.size(), 8u);
  EXPECT_EQ(counters[0], (Shown{u"Counters", u"LogicalServer.Sales.ActivePeers", 4, 3, 0}));
  // Kind 2 is LB_VALUE_SECONDS, so the figure arrives in `time` and `count` stays 0.
  EXPECT_EQ(counters[7], (Shown{u"Counters", u"LogicalServer.Sales.TotalWaitingTime", 2, 0, 1.5}));
  EXPECT_EQ(cluster->activePeersItem.descriptionId, LB_STAT_ACTIVE_PEERS);
  EXPECT_EQ(cluster->successfulClientsItem.flagB, 1);

  // Offered again (a parent settled): nothing is added twice.
  EXPECT_EQ(lbClusterPublishCounters(cluster, ctx), HQ_OK);
  EXPECT_EQ(lbClusterWithdrawCounters(cluster, ctx), HQ_OK);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(pool.live(), before);
  EXPECT_EQ(cluster->activePeersItem.name, nullptr);
}

TEST_F(StatItemsTest, PossibleServersShowsTheServerCellOnlyInAMultiBridgeCluster) {
  // Set before publishing, since publication hands over the address that is read from then on.
  // Only possibleServers is raised here, so a reading of 2 at index 1, the
  // PossibleConcurrentServers item, can come from no other cell.
  cluster->multiBridge = 1;
  cluster->possibleServers.add(2);
  ASSERT_EQ(lbClusterPublishCounters(cluster, ctx), HQ_OK);
  EXPECT_EQ(shown(u"Information").at(1).count, 2);
  lbClusterWithdrawCounters(cluster, ctx);
}

TEST_F(StatItemsTest, ACountersItemOfAClusterIsNamedAfterTheClusterAndTheCounter) {
  LbStatItem item{};
  // The given cluster and null server produce a cluster item; the dot in the counter's name is
  // simply carried into the full name. The flags value 2 is LB_ITEM_FLAG_CELL, which makes the
  // runtime read the cell as 64 bits atomically instead of as a 32-bit count.
  ASSERT_EQ(lbalgPublishStatItem(cluster, nullptr, ctx, &item, LB_ITEM_COUNTERS, u"CurrentRunningServers.Local", 27,
                                 0x823ffb0d, 2, LB_VALUE_COUNT, &cluster->runningServersLocal.value),
            HQ_OK);
  EXPECT_EQ(shown(), (std::vector<Shown>{{u"Counters", u"LogicalServer.Sales.CurrentRunningServers.Local", 4, 0, 0}}));
  // The item is a local variable, so it is withdrawn and its pool-allocated name freed before it
  // goes out of scope.
  lbalgWithdrawItem(&processor, ctx, LB_ITEM_COUNTERS, &item, false);
  EXPECT_TRUE(shown().empty());
}

TEST_F(StatItemsTest, AServerDefinedHereShowsItsItemAtOnceUnderItsOwnName) {
  LbServer* server = model().server(cluster, u"A5SV0001", host);
  // This flag alone lets the item through at once. The server has no peer and no map of held-back
  // items, so there would be nowhere to keep it otherwise.
  server->defined = 1;
  server->startSize = 3;
  ASSERT_EQ(publishServerItem(server, &server->startSizeItem, u"StartSize", &server->startSize), HQ_OK);
  // The first 3 is the kind, LB_VALUE_SHORT, and the second is the value of startSize.
  EXPECT_EQ(shown(), (std::vector<Shown>{{u"Information", u"LogicalServer.Sales.A5SV0001.StartSize", 3, 3, 0}}));
  lbalgRemoveStatItem(&processor, ctx, u"Information", 11, server, &server->startSizeItem);
  EXPECT_TRUE(shown().empty());
  // The removal above takes the item out of the runtime but leaves its name allocated; this call
  // frees the name.
  lbalgWithdrawItem(&processor, ctx, LB_ITEM_INFORMATION, &server->startSizeItem, false);
}

TEST_F(StatItemsTest, AnItemOfARemoteServerWaitsForItsPeerAndIsWithdrawnWithIt) {
  LbServer* server = remoteServer(u"A5SV0002");
  LbPeer* peer = model().peer(cluster, machine, host);
  server->peer = peer;
  // Together with the unset `defined`, a peer that is not connected is what makes the publication
  // below succeed without showing anything: the item goes into the server's map instead.
  peer->connState.init(LB_PEER_NOT_CONNECTED);
  ASSERT_EQ(publishServerItem(server, &server->startSizeItem, u"StartSize", &server->startSize), HQ_OK);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(server->remoteProperties->count(), 1u);

  // Withdrawn before the peer joined: the runtime never had it and is not asked.
  lbalgRemoveStatItem(&processor, ctx, u"Information", 11, server, &server->startSizeItem);
  EXPECT_EQ(service.removals, 0);

  // Publishes what the map holds and marks the entries as published. The mark makes the second
  // call skip them and tells the withdrawal that there is something to remove.
  ASSERT_EQ(lbPeerPublishItems(ctx, peer), HQ_OK);
  EXPECT_EQ(shown().size(), 1u);
  ASSERT_EQ(lbPeerPublishItems(ctx, peer), HQ_OK);  // published ones are left alone
  EXPECT_EQ(lbPeerWithdrawItems(ctx, peer), HQ_OK);
  EXPECT_TRUE(shown().empty());
  // Exactly one removal for the whole test: the early one, before the peer joined, never reached
  // the service.
  EXPECT_EQ(service.removals, 1);
  lbalgWithdrawItem(&processor, ctx, LB_ITEM_INFORMATION, &server->startSizeItem, false);
}

TEST_F(StatItemsTest, AWithdrawalAnsweredAsAChildPeersCountsAsDoneAndAnotherFailureEndsTheWalk) {
  LbServer* server = remoteServer(u"A5SV0003");
  LbPeer* peer = model().peer(cluster, machine, host);
  server->peer = peer;
  ASSERT_EQ(publishServerItem(server, &server->startSizeItem, u"StartSize", &server->startSize), HQ_OK);
  // Borrows startSize as its value, which is harmless here because only the number of items is
  // checked, not their readings.
  ASSERT_EQ(publishServerItem(server, &server->launchTimeoutItem, u"LaunchTimeout", &server->startSize), HQ_OK);
  ASSERT_EQ(lbPeerPublishItems(ctx, peer), HQ_OK);
  ASSERT_EQ(shown().size(), 2u);

  // This failure ends the walk after the first item, yet the call still returns HQ_OK. The item
  // keeps its published mark, so the next walk tries it again.
  service.removeAnswer = HQ_E_NOMEM;
  EXPECT_EQ(lbPeerWithdrawItems(ctx, peer), HQ_OK);
  EXPECT_EQ(service.removals, 1);
  // With this answer the walk goes on as if the removal had succeeded: one call from before plus
  // two now makes 3, and both entries lose their mark.
  service.removeAnswer = HQ_E_PEER_502;
  EXPECT_EQ(lbPeerWithdrawItems(ctx, peer), HQ_OK);
  EXPECT_EQ(service.removals, 3);  // the first again, then the second
  // hqMapFirst starts the walk when given null and moves on to the following node when given the
  // current one.
  for (MapNode* node = server->remoteProperties->hqMapFirst(nullptr); node;
       node = server->remoteProperties->hqMapFirst(node))
    EXPECT_EQ(static_cast<LbDeferredItem*>(node->value)->published, 0);
  lbalgWithdrawItem(&processor, ctx, LB_ITEM_INFORMATION, &server->startSizeItem, false);
  lbalgWithdrawItem(&processor, ctx, LB_ITEM_INFORMATION, &server->launchTimeoutItem, false);
}

TEST_F(StatItemsTest, WithPeerObjectServerAPeerPublishesOnlyItsOwnServersItems) {
  LbCluster* servers = model().cluster(u"A5LS0002", model().logicalServer(u"A5LS0002", u"Ledger"),
                                       LB_PEER_OBJECT_SERVER);
  // remoteServer creates its servers in the fixture's cluster, so the switch has to come before
  // the two calls below.
  cluster = servers;
  LbServer* mine = remoteServer(u"S1");
  LbServer* other = remoteServer(u"S2");
  // In this kind of cluster the peer is created over a server instead of a host, which ties it to
  // S1 alone. S2 belongs to the same cluster but its item stays in its map, so the listing shows
  // one row.
  LbPeer* peer = model().peer(servers, machine, mine);
  mine->peer = peer;
  ASSERT_EQ(publishServerItem(mine, &mine->startSizeItem, u"StartSize", &mine->startSize), HQ_OK);
  ASSERT_EQ(publishServerItem(other, &other->startSizeItem, u"StartSize", &other->startSize), HQ_OK);
  ASSERT_EQ(lbPeerPublishItems(ctx, peer), HQ_OK);
  EXPECT_EQ(shown(), (std::vector<Shown>{{u"Information", u"LogicalServer.Ledger.S1.StartSize", 3, 0, 0}}));
  lbPeerWithdrawItems(ctx, peer);
  // Both servers are handled, since the item that was never published owns a name from the pool as
  // well.
  for (LbServer* server : {mine, other})
    lbalgWithdrawItem(&processor, ctx, LB_ITEM_INFORMATION, &server->startSizeItem, false);
}

TEST_F(StatItemsTest, AHatcherPeerWithoutServersPublishesNothing) {
  LbPeer* peer = model().peer(cluster, machine, host);
  EXPECT_EQ(lbPeerPublishItems(ctx, peer), HQ_OK);
  EXPECT_TRUE(shown().empty());
}

TEST_F(StatItemsTest, ARefusedPublicationIsLoggedWithTheItemsNameAndReturned) {
  // The very first item is refused, so the publication stops there: one error is logged with the
  // full name of that item, and the next one is left without a name.
  service.addAnswer = HQ_E_RUX_ITEM_EXISTS;
  EXPECT_EQ(lbClusterPublishCounters(cluster, ctx), HQ_E_RUX_ITEM_EXISTS);
  EXPECT_EQ(messages(initLogger, LB_MSG_ADMIN_ITEM_FAILED),
            (std::vector<Logged>{{LOG_ERROR, u" LogicalServer.Sales.PossibleConcurrentClientConnections"}}));
  EXPECT_EQ(cluster->possibleServersItem.name, nullptr);  // the later items were not tried
  lbClusterWithdrawCounters(cluster, ctx);
}

TEST_F(StatItemsTest, AnItemWithNeitherClusterNorServerIsRefused) {
  LbStatItem item{};
  // Everything but the owner is valid, so the refusal can only come from the two null pointers. It
  // happens before the item receives a name, which leaves nothing to free.
  EXPECT_EQ(lbalgPublishStatItem(nullptr, nullptr, ctx, &item, LB_ITEM_COUNTERS, u"X", 1, 0, 0, LB_VALUE_COUNT,
                                 &cluster->activePeers.value),
            HQ_E_INVALID_ARG);
  EXPECT_EQ(item.name, nullptr);
}

}  // namespace
}  // namespace hq::testing
