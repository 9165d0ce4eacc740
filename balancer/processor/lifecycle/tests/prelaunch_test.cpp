// The start's pre-launch: each server of this Server Hatcher's definition gets one START work item
// per MultiBridge endpoint, up to its LBStartSize.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "balancer/testsupport/lb_held_pool.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {
namespace {

// The view borrows the string's text, so it must not outlive the string.
std::u16string_view view(const RuxString* text) { return {text->text(), text->units()}; }

// One cluster with a single local peer on one host; the processor's worker pool is replaced by one
// that keeps the queued items, so a test can look at them instead of having them run.
class PreLaunchTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.puddle = &workers;
    definition = model().logicalServer(u"LS1", u"Cluster One");
    cluster = model().cluster(u"LS1", definition);
    LbMachine* machine = model().machine(u"h1", true);
    host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
    model().peer(cluster, machine, host, true);
  }
  void TearDown() override {
    // No worker runs these items, so the hold each one has on its cluster and its memory are given
    // back here, before the base takes the model down.
    for (LbWorkItem* item : workers.items) {
      item->holder->holds.add(-1);
      pool.hqPoolFree(item);
    }
    processor.puddle = nullptr;
    LbModelTest::TearDown();
  }
  // Endpoints get ids such as S1_EP0 and S1_EP1 and ports from 9000 up; the single digit in the id
  // limits a server to ten of them.
  LbServer* serverWith(const char16_t* id, uint16_t startSize, int endpoints) {
    LbServer* server = model().server(cluster, id, host);
    server->startSize = startSize;
    for (int i = 0; i < endpoints; ++i)
      model().endpoint(server, std::u16string(id) + u"_EP" + char16_t(u'0' + i), LB_ENDPOINT_MULTIBRIDGE,
                       uint32_t(9000 + i));
    return server;
  }
  // The endpoints in the order they were queued; each item is also checked to be a START that
  // holds this cluster.
  std::vector<LbEndpoint*> started() const {
    std::vector<LbEndpoint*> out;
    for (LbWorkItem* item : workers.items) {
      EXPECT_EQ(item->kind, LB_WORK_START);
      EXPECT_EQ(item->holder, cluster);
      out.push_back(item->endpoint);
    }
    return out;
  }

  HeldPool workers;
  LogicalServerDef* definition = nullptr;
  LbCluster* cluster = nullptr;
  LbHost* host = nullptr;
};

// The number started is the smaller of start size and endpoint count: 3 with 2 endpoints gives 2,
// and 1 with 2 gives 1. Sizes with the top bit set, 0x8000 and 0xFFFF, start nothing and, unlike
// S1, log no reduction.
TEST_F(PreLaunchTest, EachServerStartsUpToItsStartSizeOfItsEndpoints) {
  struct Row {
    const char16_t* id;
    uint16_t startSize;
    int endpoints;
    int started;
  } rows[] = {
      {u"S1", 3, 2, 2},      {u"S2", 1, 2, 1},      {u"S3", 0, 2, 0},
      {u"S4", 0x8000, 2, 0}, {u"S5", 0xFFFF, 1, 0}, {u"S6", 2, 0, 0},
  };
  std::vector<LbServer*> servers;
  for (const Row& row : rows) servers.push_back(serverWith(row.id, row.startSize, row.endpoints));
  // Bridge servers: their process is launched for a client, so nothing is started ahead.
  LbServer* one = serverWith(u"B1", 1, 0);
  LbServer* two = serverWith(u"B2", 2, 0);
  for (LbServer* bridgeServer : {one, two})
    model().endpoint(bridgeServer, std::u16string(view(bridgeServer->id)) + u"_BR", LB_ENDPOINT_BRIDGE, 8591);
  EXPECT_EQ(lbProcessorPreLaunch(&processor, &sink), HQ_OK);
  std::vector<LbEndpoint*> all = started();
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The ids are two plain ASCII characters, so copying them unit by unit into a narrow string is
    // enough.
    SCOPED_TRACE(std::string(rows[i].id, rows[i].id + 2));
    std::vector<LbEndpoint*> mine;
    for (LbEndpoint* endpoint : all)
      if (endpoint->server == servers[i]) mine.push_back(endpoint);
    // Which endpoints are started matters too: they are the first ones of the server's list, in
    // list order.
    EXPECT_EQ(mine, std::vector<LbEndpoint*>(servers[i]->endpoints.begin(),
                                             servers[i]->endpoints.begin() + rows[i].started));
  }
  for (LbEndpoint* endpoint : all) EXPECT_NE(endpoint->kind, LB_ENDPOINT_BRIDGE);
  // S1, S6, B1 and B2 ask for more servers than they have MultiBridge endpoints.
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_START_SIZE_REDUCED),
            (std::vector<Logged>{{LOG_WARN, u""}, {LOG_WARN, u""}, {LOG_WARN, u""}, {LOG_WARN, u""}}));
  // One hold for each queued item: two from S1 and one from S2.
  EXPECT_EQ(cluster->holds.get(), 3);
}

// An unusable definition costs only its own server the start: S2 is still queued and the call
// still returns HQ_OK.
TEST_F(PreLaunchTest, AnUnusableDefinitionIsLoggedAndSkipped) {
  LbServer* invalid = serverWith(u"S1", 1, 1);
  invalid->definition->valid = 0;
  LbServer* good = serverWith(u"S2", 1, 1);
  EXPECT_EQ(lbProcessorPreLaunch(&processor, &sink), HQ_OK);
  EXPECT_EQ(started(), std::vector<LbEndpoint*>{good->endpoints[0]});
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LAUNCH_DEF_UNUSABLE), (std::vector<Logged>{{LOG_ERROR, u" S1 S1"}}));
  workers.items.clear();
  // Emptied so that the count at the end covers the second run alone.
  runtimeLogger.records.clear();
  invalid->definition->valid = 1;
  // This definition belongs to the cluster, so it stops both servers, and the message is logged
  // once for each of them.
  definition->usable = 0;
  EXPECT_EQ(lbProcessorPreLaunch(&processor, &sink), HQ_OK);
  EXPECT_TRUE(workers.items.empty());
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_LAUNCH_DEF_UNUSABLE).size(), 2u);
}

// The pool refuses the item, so the hold taken for it must be given back; one left behind would
// keep a later teardown of the cluster waiting.
TEST_F(PreLaunchTest, AQueueingFailureEndsThePreLaunchWithItsStatus) {
  serverWith(u"S1", 2, 2);
  workers.refusal = HQ_E_POOL_SHUT_DOWN;
  EXPECT_EQ(lbProcessorPreLaunch(&processor, &sink), HQ_E_POOL_SHUT_DOWN);
  EXPECT_EQ(cluster->holds.get(), 0);
}

// The server would get one item in a cluster whose peers are hatchers; with server peers it is
// passed over and the call still succeeds.
TEST_F(PreLaunchTest, ServerPeersStartNothingAhead) {
  serverWith(u"S1", 1, 1);
  cluster->peerObject = LB_PEER_OBJECT_SERVER;
  EXPECT_EQ(lbProcessorPreLaunch(&processor, &sink), HQ_OK);
  EXPECT_TRUE(workers.items.empty());
  cluster->peerObject = LB_PEER_OBJECT_HATCHER;
}

}  // namespace
}  // namespace hq::testing
