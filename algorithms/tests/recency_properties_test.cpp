// The server properties of the recency algorithms and their items, the capacity recount, the
// cluster's start and its records.
#include <gtest/gtest.h>

#include "algorithms/tests/recency_fixture.h"
#include "balancer/model/loading/lb_keyword_ids.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/options/typed_option.h"
#include "runtime/options/typed_value.h"

namespace hq::testing {
namespace {

// A metadata entry of one Long value.
struct LongEntry {
  // The entry reaches the number through two pointers, to the values member and from there to the
  // value member. Both point into this object, so a copy would still refer to the original; the
  // tests pass entries by address.
  LongEntry(uint32_t id, int32_t number) {
    value.kind = HQ_TV_LONG;
    value.value.i32 = number;
    entry.id = id;
    entry.valueCount = 1;
    entry.values = &values;
  }
  TypedValue value{};
  TypedValue* values = &value;
  TypedOption entry{};
};

// An item that isn't published has a null name and reads as an empty text.
std::u16string nameOf(const LbStatItem& item) { return item.name ? std::u16string(item.name, item.nameLength) : u""; }

TEST_F(RecencyTest, ServerPropertiesSetTheirFieldsAndOthersAreIgnored) {
  struct Case {
    const char* what;
    uint32_t id;
    int32_t value;
    int32_t maximum;
    uint32_t minimum;
    int32_t recycle;
    uint32_t availabilityMs;
    uint32_t launchSeconds;
  };
  // A server starts with maximum -1 (no limit), minimum 0, recycle limit 0, availability timeout 1
  // ms and launch timeout 0, and each row changes only its own property. A timeout of 2500 ms also
  // gives a launch timeout of 2 whole seconds; 0 becomes the largest 32-bit value for availability
  // and stays 0 for the launch.
  const Case cases[] = {
      {"LBMaxServers", LB_KEY_LB_MAX_SERVERS, 4, 4, 0, 0, 1, 0},
      {"LBMaxServers 0", LB_KEY_LB_MAX_SERVERS, 0, 0, 0, 0, 1, 0},
      {"LBMinServers", LB_KEY_LB_MIN_SERVERS, 2, -1, 2, 0, 1, 0},
      {"LBRecycleActivationLimit", LB_KEY_LB_RECYCLE_ACTIVATION_LIMIT, 7, -1, 0, 7, 1, 0},
      {"LBRepoTimeout", LB_KEY_LB_REPO_TIMEOUT, 2500, -1, 0, 0, 2500, 2},
      {"LBRepoTimeout 0", LB_KEY_LB_REPO_TIMEOUT, 0, -1, 0, 0, 0xFFFFFFFFu, 0},
      {"LBStartSize is not the algorithm's", LB_KEY_LB_START_SIZE, 3, -1, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    algorithmLogger.records.clear();
    // A new cluster for each case, so the other fields are seen at their starting values.
    RecencyCluster* cluster = this->cluster(true, {u"A"});
    RecencyServer* a = server(cluster, u"A");
    LongEntry entry(c.id, c.value);
    EXPECT_EQ(algorithmOf(cluster)->setServerProperty(ctx, &entry.entry, a), HQ_OK);
    EXPECT_EQ(a->maximumServers, c.maximum);
    EXPECT_EQ(a->minServers, c.minimum);
    EXPECT_EQ(a->recycleActivationLimit, c.recycle);
    EXPECT_EQ(a->availabilityTimeoutMs, c.availabilityMs);
    EXPECT_EQ(a->launchTimeoutSeconds, c.launchSeconds);
    // A maximum of 0 is stored as given, but it is the one value here that logs a warning.
    bool zero = c.id == LB_KEY_LB_MAX_SERVERS && c.value == 0;
    EXPECT_EQ(messages(algorithmLogger, LB_MSG_MAX_ZERO).size(), zero ? 1u : 0u);
    if (zero) {
      EXPECT_EQ(messages(algorithmLogger, LB_MSG_MAX_ZERO)[0].level, uint32_t(LOG_WARN));
    }
  }
}

// The items follow the properties given; the recount after the load publishes them, the
// teardown withdraws them.
TEST_F(RecencyTest, TheGivenPropertiesArePublishedAsServerItemsAndWithdrawnAtTeardown) {
  RecencyCluster* cluster = this->cluster(true, {u"A", u"B"});
  RecencyAlgorithm* algo = algorithmOf(cluster);
  LongEntry maximum(LB_KEY_LB_MAX_SERVERS, 5), minimum(LB_KEY_LB_MIN_SERVERS, 1), recycle(LB_KEY_LB_RECYCLE_ACTIVATION_LIMIT, 9);
  for (LongEntry* entry : {&maximum, &minimum, &recycle})
    ASSERT_EQ(algo->setServerProperty(ctx, &entry->entry, server(cluster, u"A")), HQ_OK);
  // B gets only a maximum, so that its other two items can be seen to stay unpublished.
  ASSERT_EQ(algo->setServerProperty(ctx, &maximum.entry, server(cluster, u"B")), HQ_OK);
  // Setting a property doesn't publish its item yet; the recount does.
  EXPECT_EQ(nameOf(server(cluster, u"A")->maximumServersItem), u"");
  ASSERT_EQ(algo->recountCapacity(cluster), HQ_OK);

  RecencyServer* a = server(cluster, u"A");
  RecencyServer* b = server(cluster, u"B");
  // Item names are built as LogicalServer, the cluster definition's name, the server's name and
  // the property, joined by dots.
  const std::u16string prefix = u"LogicalServer." + std::u16string(cluster->definition->name, cluster->definition->nameLength);
  EXPECT_EQ(nameOf(a->maximumServersItem), prefix + u".A.MaximumServers");
  EXPECT_EQ(nameOf(a->minimumServersItem), prefix + u".A.MinimumServers");
  EXPECT_EQ(nameOf(a->recycleLimitItem), prefix + u".A.RecycleActivationLimit");
  // The item points at the server's field and holds no copy, so it must be withdrawn before the
  // server's record is freed.
  EXPECT_EQ(a->maximumServersItem.value, &a->maximumServers);
  EXPECT_EQ(a->maximumServersItem.descriptionId, LB_PROP_MAXIMUM_SERVERS);
  EXPECT_EQ(a->minimumServersItem.value, &a->minServers);
  EXPECT_EQ(a->minimumServersItem.descriptionId, LB_PROP_MINIMUM_SERVERS);
  EXPECT_EQ(a->recycleLimitItem.value, &a->recycleActivationLimit);
  EXPECT_EQ(a->recycleLimitItem.descriptionId, LB_PROP_RECYCLE_ACTIVATION_LIMIT);
  EXPECT_EQ(nameOf(b->maximumServersItem), prefix + u".B.MaximumServers");
  EXPECT_EQ(nameOf(b->minimumServersItem), u"");
  EXPECT_EQ(nameOf(b->recycleLimitItem), u"");

  // The fixture tears this cluster down once more at the test's end, so clusterTeardown has to
  // bear a second call. The server records belong to the model and can still be read here.
  ASSERT_EQ(algo->clusterTeardown(ctx, cluster), HQ_OK);
  for (RecencyServer* s : {a, b})
    for (const LbStatItem* item : {&s->maximumServersItem, &s->minimumServersItem, &s->recycleLimitItem})
      EXPECT_EQ(item->name, nullptr);
  EXPECT_EQ(cluster->listHead, nullptr);
}

TEST_F(RecencyTest, TheRecountSumsTheLimitedInstancesOverAllPeersAndTheLocalOne) {
  RecencyCluster* cluster = this->cluster(false, {u"A", u"B", u"C", u"D"});
  // A adds 3 to the total and to the local count, B adds 2 to the total only, and C's 7 is left
  // out as remote. D keeps -1, no limit, and adds nothing. The total is 3 + 2 = 5 and the local
  // count 3.
  server(cluster, u"A")->maximumServers = 3;
  server(cluster, u"B")->maximumServers = 2;
  server(cluster, u"C")->maximumServers = 7;  // remote: not counted
  instance(cluster, u"C")->state = LB_INST_REMOTE;
  LbPeer* local = cluster->localPeer;
  LbPeer* other = model().peer(cluster, model().machine(u"h2"), cluster->servers[0]->hosts[0]);
  instance(cluster, u"B")->peer = other;  // another peer's instance counts in the total only
  // The cells start at 100 to show that the recount replaces the old values; adding to them would
  // give 105 and 103.
  for (LbCounterCell* cell : {&cluster->possibleClients, &cluster->possibleServers, &cluster->possibleClientsLocal,
                              &cluster->possibleServersLocal})
    cell->init(100);
  ASSERT_EQ(algorithmOf(cluster)->recountCapacity(cluster), HQ_OK);
  // The sums are already stored, so B can go back to the peer it was built on before the teardown.
  instance(cluster, u"B")->peer = local;
  EXPECT_EQ(cluster->possibleClients.get(), 5);
  EXPECT_EQ(cluster->possibleServers.get(), 5);
  EXPECT_EQ(cluster->possibleClientsLocal.get(), 3);
  EXPECT_EQ(cluster->possibleServersLocal.get(), 3);
}

TEST_F(RecencyTest, APooledClusterStartsItsServersAhead) {
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled);
    RecencyCluster* cluster = this->cluster(true, {u"A"});
    // The fixture has already started the cluster as not pooled, so the explicit clusterStart
    // below is a second start, which reads the changed definition. Each round has its own
    // algorithm, so the flag can't carry over from one to the next.
    cluster->definition->pooled = pooled;
    EXPECT_EQ(algorithmOf(cluster)->clusterStart(cluster), HQ_OK);
    EXPECT_EQ((algorithmOf(cluster)->flags & LBALG_PRESTART) != 0, pooled);
  }
}

TEST_F(RecencyTest, TheRecordsAreTheAlgorithmsAndAFailedAllocationIsLogged) {
  RecencyAlgorithm* algo = algorithm(false);
  LbServer* made = algo->allocServer();
  ASSERT_NE(made, nullptr);
  // The record comes back as the base type; finding the algorithm's own default of -1 in it shows
  // that the larger record was allocated.
  EXPECT_EQ(static_cast<RecencyServer*>(made)->maximumServers, -1);
  lbPoolDelete(&pool, made);
  // Armed again before each call, because one armed failure is used up by one allocation.
  pool.failAllocation(1);
  EXPECT_EQ(algo->allocCluster(ctx, &sink, nullptr), nullptr);
  pool.failAllocation(1);
  EXPECT_EQ(algo->allocServer(), nullptr);
  // One record for the cluster and one for the server: a null result is the caller's only sign,
  // and the reason stands in the log.
  std::vector<Logged> nomem = messages(algorithmLogger, HQ_E_NOMEM);
  ASSERT_EQ(nomem.size(), 2u);
  EXPECT_EQ(nomem[0].level, uint32_t(LOG_ERROR));
  algo->destroy();
}

}  // namespace
}  // namespace hq::testing
