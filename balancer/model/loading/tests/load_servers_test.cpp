// A cluster's load from its logical server's object: its own settings, its servers, its local
// peer and the algorithm's start; and each way a cluster is refused, with its status logged and
// its definition left unusable while the other clusters still load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/picktest/lb_pick_test.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/model/records/lb_machines.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "balancer/testsupport/lb_meta_objects.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "balancer/testsupport/lb_test_resolver.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/hqeomres.h"
#include "hq/hqeuri.h"

namespace hq::testing {
namespace {

// Builds a small metadata model in memory, loads it as a start record, and checks the clusters
// that result. The fixture's hatcher object carries this id, and so does the processor, which is
// how a server run by that hatcher becomes the local peer. The scripted hqpicktest module records
// the algorithm calls and can be told to refuse. Refusal tests change one thing in an otherwise
// similar model.
constexpr char16_t kOwnHatcher[] = u"A5HT0001.AZ000001";

class LbLoadServers : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    resolver.hosts = {{u"localhost", {"127.0.0.1"}}};
    processor.tcp = &resolver;
    processor.uri = static_cast<HqUri*>(kernel.hqExtLoad(u"hqeuri", 6, &sink));
    ASSERT_NE(processor.uri, nullptr);
    std::u16string_view own(kOwnHatcher);
    // A pool copy, which one test alters in place and TearDown has to free.
    ASSERT_EQ(lbPoolTextCopy(&pool, own.data(), own.size(), &processor.hatcherId), HQ_OK);
    // The processor and the script are published as named values, so both must be registered
    // before a load and removed before the fixture goes away.
    LbProcessor* handle = &processor;
    ASSERT_EQ(kernel.hqNamedValueSet(u"LBPROCESSOR.HANDLE", 18, 4, HQ_NV_POINTER, handle, 0, 0, 0), HQ_OK);
    LbPickTestScript* script = &this->script;
    ASSERT_EQ(kernel.hqNamedValueSet(LB_PICKTEST_SCRIPT, 17, 4, HQ_NV_POINTER, script, 0, 0, 0), HQ_OK);
    // The pointer is kept while further objects are added, since later servers refer to this
    // hatcher.
    hatcher = &meta.object(LB_KEY_HATCHER, kOwnHatcher).text(LB_KEY_NAME, u"Hatcher A");
    hatcher->refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&connection(u"H.LB", LB_PROTOCOL_LOADBALANCE, 8561)});
  }
  void TearDown() override {
    // Works from a copy so that a destroy that changes the processor's list cannot disturb the
    // loop.
    std::vector<LbCluster*> clusters(processor.clusters.begin(), processor.clusters.end());
    for (LbCluster* cluster : clusters) cluster->destroy();
    // The machines go before their array, which holds the only pointers this loop has to them.
    for (LbMachine* machine : processor.machines) lbMachineDestroy(machine);
    processor.machines.free(&pool);
    lbPoolTextFree(&pool, &processor.hatcherId);
    kernel.hqNamedValueRemove(LB_PICKTEST_SCRIPT, 17);
    kernel.hqNamedValueRemove(u"LBPROCESSOR.HANDLE", 18);
    if (processor.uri) processor.uri->release();
    processor.uri = nullptr;
    LbModelTest::TearDown();
  }

  LbMetaObject& connection(std::u16string_view id, uint32_t protocol, int32_t port) {
    return meta.object(HQ_EOM_KIND_TCPIP_CONNECTION, id)
        .word(LB_KEY_APPLICATION_PROTOCOL, protocol)
        .text(LB_KEY_HOST_NAME, u"localhost")
        .integer(LB_KEY_PORT, port);
  }
  // A server this hatcher defines (in the logical server's definitions), run by the hatcher.
  LbMetaObject& server(LogicalServerDef* logical, std::u16string_view id, int32_t port) {
    // A server has two sides under one id: the definition inside the logical server and the
    // metadata object built below.
    model().serverDef(logical, id, u"Server " + std::u16string(id));
    LbMetaObject& bridge = connection(std::u16string(id) + u".BR", LB_PROTOCOL_BRIDGE, port);
    return meta.object(LB_KEY_SERVER, id)
        .text(LB_KEY_NAME, u"Server")
        .integer(LB_KEY_LB_AVAILABILITY_TIMEOUT, 30000)
        .refs(LB_KEY_HATCHER_REF_ID, {hatcher})
        .refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bridge});
  }
  // A logical server balanced by hqpicktest with one server of its own.
  LbMetaObject& cluster(std::u16string_view id, int32_t port) {
    // Cluster LS1 gets server LS1.SV with connection LS1.SV.BR. The call to definition also
    // appends to defs, so defs follows the order in which clusters are made.
    LbMetaObject& one = server(definition(id), std::u16string(id) + u".SV", port);
    return logicalServer(id).refs(LB_KEY_SERVER_REF_ID, {&one});
  }
  LogicalServerDef* definition(std::u16string_view id) {
    LogicalServerDef* logical = model().logicalServer(id, u"Cluster " + std::u16string(id));
    defs.push_back(logical);
    return logical;
  }
  LbMetaObject& logicalServer(std::u16string_view id) {
    // Written in mixed case on purpose; the load has to lower it to hqpicktest.
    return meta.object(LB_KEY_LOGICAL_SERVER, id).text(LB_KEY_BALANCING_ALGORITHM, u"HqPickTest");
  }
  // The only cluster is refused: its message, its definition unusable, nothing loaded.
  void expectRefused(uint32_t msgId, std::u16string args) {
    // Meant for a model with a single cluster: it looks at defs[0] and expects the message exactly
    // once.
    EXPECT_EQ(load(), LB_E_CLUSTER_EMPTY);
    EXPECT_EQ(defs[0]->usable, 0);
    EXPECT_EQ(messages(initLogger, msgId), (std::vector<Logged>{{LOG_ERROR, args}}));
    EXPECT_EQ(processor.clusters.count, 0);
  }
  Status load() {
    LbStartConfig start{};
    start.loadMode = LB_LOAD_FROM_XML;
    start.definitions = meta.set();
    // Counts the logical servers, not the servers, connections and hatcher that were built along
    // with them.
    start.definitionCount = int32_t(defs.size());
    processor.loadMode = LB_LOAD_FROM_XML;
    return lbLoadClustersFromXml(&processor, &sink, &start, uint32_t(defs.size()), defs.data());
  }
  bool logged(std::u16string_view text) const {
    for (const LogRecord& record : initLogger.records)
      if (record.text.find(text) != std::u16string::npos) return true;
    return false;
  }

  LbTestResolver resolver;
  LbMetaObjects meta;
  LbMetaObject* hatcher = nullptr;
  LbPickTestScript script;
  std::vector<LogicalServerDef*> defs;
};

TEST_F(LbLoadServers, AClusterTakesItsSettingsServersLocalPeerAndStart) {
  cluster(u"LS1", 8591)
      .integer(LB_KEY_LB_CLUSTER_TIMEOUT, 2500)
      .word(LB_KEY_PEER_OBJECT, LB_PEER_OBJECT_HATCHER, u"Hatcher")
      .text(LB_KEY_USER_ID, u"lbadmin")
      .text(LB_KEY_USAGE_VERSION, u"1.0");
  ASSERT_EQ(load(), HQ_OK);
  ASSERT_EQ(processor.clusters.count, 1);
  LbCluster* made = processor.clusters[0];
  EXPECT_EQ(made->timeoutMs, 2500u);
  // The 2500 ms timeout is also kept in whole seconds, rounded down to 2.
  EXPECT_EQ(made->clusterTimeoutSeconds, 2u);
  EXPECT_EQ(made->peerObject, LB_PEER_OBJECT_HATCHER);
  EXPECT_EQ(std::u16string(made->userId.text, made->userId.length), u"lbadmin");
  // The text 1.0 is parsed to 1000000, below the refused range that starts at 2.0.0.
  EXPECT_EQ(defs[0]->usageVersion, 1000000u);
  EXPECT_EQ(made->servers.count, 1);
  ASSERT_NE(made->localPeer, nullptr);
  EXPECT_EQ(defs[0]->usable, 1);
  EXPECT_TRUE(logged(u"Cluster LS1 found."));
  EXPECT_TRUE(logged(u"Loading algorithm hqpicktest for cluster LS1."));
  EXPECT_TRUE(logged(u"Cluster LS1 contains 1 servers."));
  EXPECT_EQ(messages(initLogger, LB_MSG_CLUSTER_SERVER_24).size(), 1u);
  // The log holds calls to other slots as well, so it is searched for a start that names this very
  // cluster.
  bool started = false;
  for (uint32_t i = 0; i < script.log.count(); ++i)
    started |= script.log.at(i).slot == LbPickTestSlot::clusterStart && script.log.at(i).record == made;
  EXPECT_TRUE(started);
}

TEST_F(LbLoadServers, WithoutAClusterTimeoutTheFirstServersAvailabilityTimeoutHolds) {
  cluster(u"LS1", 8591);
  ASSERT_EQ(load(), HQ_OK);
  // The 30000 ms come from the server's availability timeout; the seconds field stays zero because
  // it reflects the cluster's own setting.
  EXPECT_EQ(processor.clusters[0]->timeoutMs, 30000u);
  EXPECT_EQ(processor.clusters[0]->clusterTimeoutSeconds, 0u);
}

TEST_F(LbLoadServers, ARefusedClusterIsLoggedAndUnusableWhileTheOthersLoad) {
  cluster(u"GOOD", 8591);
  // 2.1 has major number 2 and is refused; the message shows it filled out to 2.1.0 beside the
  // limit.
  cluster(u"OLD", 8592).text(LB_KEY_USAGE_VERSION, u"2.1");
  // Multibridge is demanded, but the cluster's server offers just a bridge connection.
  cluster(u"MB", 8593).integer(LB_KEY_MULTIBRIDGE_REQUIRED, 1);
  // One loaded cluster is enough for success; the refusals show in the flags and the log.
  ASSERT_EQ(load(), HQ_OK);
  ASSERT_EQ(processor.clusters.count, 1);
  EXPECT_EQ(std::u16string(processor.clusters[0]->id->text(), processor.clusters[0]->id->units()), u"GOOD");
  EXPECT_EQ(defs[0]->usable, 1);
  EXPECT_EQ(defs[1]->usable, 0);
  EXPECT_EQ(defs[2]->usable, 0);
  EXPECT_EQ(messages(initLogger, LB_MSG_SERVER_VERSION), (std::vector<Logged>{{LOG_ERROR, u" 2.1.0 2.0.0"}}));
  EXPECT_EQ(messages(initLogger, LB_E_CLUSTER_SERVER_1A), (std::vector<Logged>{{LOG_ERROR, u" MB"}}));
}

TEST_F(LbLoadServers, AClusterWithoutServersIsRefused) {
  definition(u"LS");
  logicalServer(u"LS");
  expectRefused(LB_MSG_CONNECTION_ATTR_INVALID, u" Servers LS");
}

TEST_F(LbLoadServers, AServerMissingFromTheAnswerRefusesItsCluster) {
  definition(u"LS");
  // A null reference stands for an id that leads to no object, and the message carries the id's
  // text.
  logicalServer(u"LS").refs(LB_KEY_SERVER_REF_ID, {nullptr});
  expectRefused(LB_MSG_CLUSTER_NOT_FOUND, u" MISSING.ID");
}

TEST_F(LbLoadServers, AClusterWithoutThisHatcherAmongItsPeersIsRefused) {
  cluster(u"LS", 8591);
  // The processor's id no longer matches the hatcher that runs the server, so no local peer is
  // found.
  processor.hatcherId.text[0] = u'X';
  expectRefused(LB_E_CLUSTER_SERVERS_LOAD, u" LS");
}

TEST_F(LbLoadServers, AClusterTheAlgorithmRefusesIsNotMade) {
  cluster(u"LS", 8591);
  // The model itself is complete here; the refusal comes from the algorithm's own check of the
  // loaded cluster.
  script.results[uint32_t(LbPickTestSlot::checkLoaded)] = HQ_E_INVALID_ARG;
  expectRefused(LB_E_ALGORITHM_REFUSED, u" LS");
}

}  // namespace
}  // namespace hq::testing
