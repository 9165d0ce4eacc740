// The end of a cluster: the teardown at stop leaves an inert record, the destroy entry removes it,
// and neither runs twice.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/rux_statistics.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"

namespace hq::testing {
namespace {

// Stands in for a cluster's algorithm and counts how often it is torn down and released. It lives
// in the test or its fixture, so the release entry and destroy free nothing.
class EndingAlgorithm final : public LbAlgorithm {
 public:
  explicit EndingAlgorithm(LbProcessor* owner) {
    processor = owner;
    releaseEntry = [](ExtModuleHeader* self) { ++static_cast<EndingAlgorithm*>(self)->releases; };
  }
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  Status clusterTeardown(CallCtx*, LbCluster*) override {
    ++teardowns;
    return answer;
  }
  // What clusterTeardown returns, set by a test to choose whether the cluster's teardown may go
  // on.
  Status answer = HQ_OK;  // HQ_E_TIMEOUT: a thread of the algorithm did not end
  int teardowns = 0;
  int releases = 0;
};

// Builds one cluster with a server, a bridge endpoint, a local peer and an instance joining the
// two. The builder releases these records at the end unless it is told to forget them, so a test
// must forget what the code under test has freed.
class TeardownTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition, LB_PEER_OBJECT_HATCHER, &algorithm);
    LbMachine* machine = model().machine(u"h1");
    host = model().host(u"HT1", u"Hatcher 1", machine, 8561);
    server = model().server(cluster, u"S1", host);
    endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591);
    peer = model().peer(cluster, machine, host, true);
    instance = model().instance(endpoint, peer);
  }
  // What the teardown released is no longer the builder's (the host went with its last server).
  void forgetTornDown() {
    // The cluster is not among these: its record outlives the teardown and is forgotten
    // separately, before its destroy entry is called.
    for (const void* record : {static_cast<const void*>(server), static_cast<const void*>(endpoint),
                               static_cast<const void*>(peer), static_cast<const void*>(instance),
                               static_cast<const void*>(host)})
      model().forget(record);
  }

  EndingAlgorithm algorithm{&processor};
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbHost* host = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
  LbPeer* peer = nullptr;
  LbConnInst* instance = nullptr;
};

TEST_F(TeardownTest, StopThenDestroyTearsTheClusterDownOnceAndThenRemovesIt) {
  ASSERT_EQ(lbClusterPublishCounters(cluster, ctx), HQ_OK);
  ASSERT_EQ(lbClusterTeardown(cluster), HQ_OK);
  forgetTornDown();
  EXPECT_EQ(algorithm.teardowns, 1);
  EXPECT_EQ(algorithm.releases, 1);
  EXPECT_EQ(cluster->algorithm, nullptr);
  EXPECT_EQ(cluster->servers.count + cluster->peers.count, 0);
  EXPECT_EQ(cluster->localPeer, nullptr);
  EXPECT_EQ(cluster->instances, nullptr);
  EXPECT_EQ(cluster->connAvailable, nullptr);
  EXPECT_EQ(cluster->activePeersItem.name, nullptr);
  EXPECT_EQ(cluster->id, nullptr);
  // The lock outlasts the teardown, which has let go of it, and the cluster still counts in the
  // processor's list. Only the destroy entry takes it out.
  EXPECT_NE(cluster->lock, nullptr);
  EXPECT_EQ(cluster->lockOwner.load(), nullptr);
  EXPECT_EQ(processor.clusters.count, 1);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_CLUSTER_TEARDOWN), (std::vector<Logged>{{LOG_DEBUG, u" Cluster One LS1"}}));

  EXPECT_EQ(lbClusterTeardown(cluster), HQ_OK);  // inert already
  model().forget(cluster);
  cluster->destroy();
  EXPECT_EQ(algorithm.teardowns, 1);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_CLUSTER_TEARDOWN).size(), 1u);
  EXPECT_EQ(processor.clusters.count, 0);
  EXPECT_EQ(definition->cluster, nullptr);
}

TEST_F(TeardownTest, TheDestroyEntryOfALiveClusterTearsItDownFirst) {
  // Set by hand so that the last check can see the destroy entry clear the definition's link back
  // to the cluster.
  definition->cluster = cluster;
  forgetTornDown();
  model().forget(cluster);
  cluster->destroy();
  EXPECT_EQ(algorithm.teardowns, 1);
  EXPECT_EQ(processor.clusters.count, 0);
  EXPECT_EQ(definition->cluster, nullptr);
}

TEST_F(TeardownTest, TheTeardownWaitsForTheWorkThatHoldsTheCluster) {
  // One piece of work in progress: the teardown may not go on until this count is back at 0.
  cluster->holds.init(1);
  // Taken on the thread that will run the teardown; inside the lambda it would name the holder's
  // own thread.
  const pid_t tearingDown = gettid();
  std::thread holder([this, tearingDown] {
    // Lets go once the teardown waits for it (the outcome is the same either way).
    eventually([&] { return threadSleeping(tearingDown); });
    cluster->holds.add(-1);
  });
  EXPECT_EQ(lbClusterTeardown(cluster), HQ_OK);
  holder.join();
  forgetTornDown();
  EXPECT_EQ(algorithm.teardowns, 1);
}

TEST_F(TeardownTest, AnAlgorithmWhoseThreadOutlivedItsTeardownLeavesTheClusterStandingUntilALaterOne) {
  ASSERT_EQ(lbClusterPublishCounters(cluster, ctx), HQ_OK);
  algorithm.answer = HQ_E_TIMEOUT;
  EXPECT_EQ(lbClusterTeardown(cluster), HQ_E_TIMEOUT);
  // A thread that has not ended may still use the algorithm and the cluster's records, so the
  // algorithm is not released and the instances and servers stay. Keeping the algorithm also lets
  // a later teardown ask it again.
  EXPECT_EQ(cluster->algorithm, &algorithm);
  EXPECT_EQ(algorithm.releases, 0);
  EXPECT_NE(cluster->instances, nullptr);
  EXPECT_EQ(cluster->servers.count, 1);
  EXPECT_EQ(cluster->activePeersItem.name, nullptr) << "the items go all the same";
  EXPECT_EQ(cluster->lockOwner.load(), nullptr);

  // The second call starts over with the algorithm, which makes two teardowns but one release, as
  // the first attempt never got that far.
  algorithm.answer = HQ_OK;
  EXPECT_EQ(lbClusterTeardown(cluster), HQ_OK);
  forgetTornDown();
  EXPECT_EQ(algorithm.teardowns, 2);
  EXPECT_EQ(algorithm.releases, 1);
  EXPECT_EQ(cluster->instances, nullptr);
}

// Refuses every bind, so code that needs a call context of its own cannot get one.
class NoSessions final : public RuxSessionFactory {
 public:
  Status bind(CallCtx*, uint64_t, RuxFactoryCell*) override { return HQ_E_RUX_SESSION_UNAVAILABLE; }
};

// The names the runtime holds.
class HeldItems final : public RuxStatistics {
 public:
  Status addItem(CompRef*, CallCtx*, const char16_t*, uint32_t, StatisticsItem* item) override {
    // Names are kept in a set, so a size of 10 after publishing means ten different names, and a
    // name added twice would count once.
    names.insert(std::u16string(item->name, item->nameLength));
    return HQ_OK;
  }
  Status addItems(CompRef*, CallCtx*, const char16_t*, uint32_t, uint32_t, StatisticsItem*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status removeItem(CompRef*, CallCtx*, const char16_t*, uint32_t, const char16_t* name, uint64_t length) override {
    // Erasing gives the number of names removed, 0 or 1, so withdrawing a name that is not held
    // answers not found.
    return names.erase(std::u16string(name, length)) ? HQ_OK : HQ_E_RUX_ITEM_NOT_FOUND;
  }
  std::set<std::u16string> names;
};

// Without a call context nothing of the cluster is released, but its record goes: the runtime
// must not read its items there any more.
TEST_F(TeardownTest, ADestroyThatCannotBindWithdrawsTheItemsOfTheRecordItFrees) {
  HeldItems service;
  CompRef component{};
  processor.statistics = &service;
  processor.adminObject = &component;
  EndingAlgorithm other(&processor);
  LbCluster* bare = model().cluster(u"LS2", model().logicalServer(u"LS2", u"Cluster Two"), LB_PEER_OBJECT_HATCHER,
                                    &other);
  ASSERT_EQ(lbClusterPublishCounters(bare, ctx), HQ_OK);
  ASSERT_EQ(service.names.size(), 10u);
  // Saved before the destroy frees the record that points to them. Without a context the destroy
  // leaves the string and the events unreleased, so the test does that itself at the end.
  RuxString* id = bare->id;
  HostEvent* events[] = {bare->connAvailable, bare->connReady, bare->peerReset};
  NoSessions none;
  // Swapped in only after the counters are published, so that the failure strikes the destroy
  // alone.
  processor.sessionFactory = &none;
  model().forget(bare);
  bare->destroy();
  EXPECT_TRUE(service.names.empty());
  EXPECT_EQ(other.teardowns, 0);
  // The one left is the fixture's cluster LS1; LS2 is out of the list although its algorithm was
  // never told of a teardown.
  EXPECT_EQ(processor.clusters.count, 1);
  // The fixture's context was bound before the factory was swapped, so it can still free the
  // string.
  ctx->ctxOps->freeString(ctx, 1, id);
  for (HostEvent* event : events)
    if (event) event->release();
  // Put back before the local factory goes out of scope, since the processor would otherwise keep
  // a pointer to it.
  processor.sessionFactory = &contexts;
}

TEST_F(TeardownTest, AClientRecordGoesWithItsText) {
  // Taken before the record and its text are allocated, so the final comparison holds only if both
  // go back to the pool. The instance is merely referred to and stays the builder's to release.
  size_t before = pool.live();
  auto* record = lbPoolNew<LbClientRecord>(&pool);
  record->instance = instance;
  // Eight bytes hold the four 2-byte units that the length below states.
  record->text.text = static_cast<char16_t*>(pool.hqPoolAlloc(8, 0));
  record->text.length = 4;
  EXPECT_EQ(lbClientRecordDestroy(record), HQ_OK);
  EXPECT_EQ(pool.live(), before);
}

}  // namespace
}  // namespace hq::testing
