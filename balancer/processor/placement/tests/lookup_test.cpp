// Finding instances by key, and the cluster entries the core calls: the available-event post, the
// peer sink, the host names of the candidates and the start-up summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/placement/lb_lookup.h"
#include "balancer/processor/placement/tests/text_of.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_map.h"

namespace hq::testing {
namespace {

constexpr char16_t kProcess[] = u"0A1B2C3D-0000-4000-8000-00000000000F";

class LookupTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    h1 = model().machine(u"h1");
    h2 = model().machine(u"h2");
    host1 = model().host(u"HT1", u"Hatcher 1", h1, 8561);
    host2 = model().host(u"HT2", u"Hatcher 2", h2, 8562);
    cluster = model().cluster(u"LS1", model().logicalServer(u"LS1", u"Cluster One", u"MQPollingServer"));
    peer1 = model().peer(cluster, h1, host1);
    peer2 = model().peer(cluster, h2, host2);
  }
  void TearDown() override {
    if (processMap) {
      processMap->hqMapClear();
      processMap->release();
    }
    if (processor.connUuidMap) processor.connUuidMap->release();
    processor.connUuidMap = nullptr;
    LbModelTest::TearDown();
  }

  LbConnInst* bridgeOf(const char16_t* serverId, const char16_t* endpointId, LbPeer* peer, uint32_t port) {
    LbServer* server = model().server(cluster, serverId, peer->host());
    return model().instance(model().endpoint(server, endpointId, LB_ENDPOINT_BRIDGE, port), peer);
  }
  LbConnInst* find(LbCluster* in, std::u16string_view key) {
    return lbProcessorFindConnInst(&processor, in, key.data(), key.size());
  }
  // Through the cluster's index, as a placement finds its candidates: alone in its request.
  LbConnInst* indexed(std::u16string_view key) {
    LbInstanceIndex::Cursor cursor;
    return cluster->instanceIndex.find(cluster, key.data(), key.size(), &cursor);
  }
  // A process instance under parent, registered by the UUID text.
  LbConnInst* addProcess(LbConnInst* parent) {
    processMap = kernel.hqMapCreate(nullptr, &sink, "Process Instance List");
    parent->processInstances = processMap;
    auto* process = lbPoolNew<LbConnInst>(&pool);
    Status status = HQ_OK;
    processMap->hqMapInsert(0, 0, process, nullptr, kProcess, 72, &status);
    processMap->hqMapSetEntryDestroy([](void* owner, MapNode* node) {
      static_cast<LbTestPool*>(owner)->hqPoolFree(node->value);
    }, &pool);
    return process;
  }

  LbMachine* h1 = nullptr;
  LbMachine* h2 = nullptr;
  LbHost* host1 = nullptr;
  LbHost* host2 = nullptr;
  LbCluster* cluster = nullptr;
  LbPeer* peer1 = nullptr;
  LbPeer* peer2 = nullptr;
  HostMap* processMap = nullptr;
};

TEST_F(LookupTest, KeysFindTheirInstanceWithoutRegardToCase) {
  LbConnInst* one = bridgeOf(u"S1", u"EP1", peer1, 8591);
  LbConnInst* two = bridgeOf(u"S2", u"EP2", peer2, 8592);
  // Units past ASCII, four to a word and in the tail, with ASCII ones beside them.
  LbConnInst* wide = bridgeOf(u"S3", u"EP\u00c4\u00d6x.\u0130b", peer1, 8593);
  peer2->publishedName = model().string(u"HT2_@alias-2");
  // A published name that is the name in other case answers as the name does.
  peer1->publishedName = model().string(u"hT1_@H1");
  cluster->instanceIndex.invalidate();
  LbConnInst* process = addProcess(one);
  struct Row {
    std::u16string key;
    LbConnInst* expected;
  };
  const std::vector<Row> rows = {
      {u"EP1_!HT1_@h1", one},
      {u"ep1_!ht1_@H1", one},
      {u"EP2_!HT2_@alias-2", two},
      {u"EP2_!HT1_@h1", nullptr},
      {u"EP1_!HT1_@h1", one},
      {u"X_!EP1_!HT1_@h1", nullptr},
      {u"EP1HT1_@h1", nullptr},
      {u"_!HT1_@h1", nullptr},
      {u"EP1_!", nullptr},
      {std::u16string(u"EP1_!HT1_@h1_#") + kProcess, process},
      {u"EP1_!HT1_@h1_#0A1B2C3D-0000-4000-8000-000000000000", nullptr},
      {u"EP1_!HT1_@h1_#", one},
      {u"ep\u00e4\u00f6X.\u0130B_!HT1_@h1", wide},
      {u"EP\u00c4\u00d6x._!HT1_@h1", nullptr},
  };
  LbInstanceIndex::Cursor request;  // the keys in turn, as one request names them
  for (const Row& row : rows) {
    const std::string shown(row.key.begin(), row.key.end());
    EXPECT_EQ(find(cluster, row.key), row.expected) << shown;
    EXPECT_EQ(find(nullptr, row.key), row.expected) << shown;
    EXPECT_EQ(indexed(row.key), row.expected) << shown;
    EXPECT_EQ(cluster->instanceIndex.find(cluster, row.key.data(), row.key.size(), &request), row.expected) << shown;
  }
}

// A request's keys looked up in turn find what a walk of the cluster's list finds for each,
// whatever their order: the units of a key the index keeps a copy of name its instance only when
// the key splits back into that instance's endpoint id and name, and no instance before answers to
// it.
TEST_F(LookupTest, KeysInTurnFindWhatTheWalkFindsForEach) {
  LbConnInst* one = bridgeOf(u"S1", u"EP1", peer1, 8591);
  LbConnInst* two = bridgeOf(u"S2", u"EP2", peer2, 8592);
  LbConnInst* three = bridgeOf(u"S3", u"EP1", peer2, 8593);  // answers to EP1_!HT1_@h1 too, after `one`
  bridgeOf(u"S4", u"EP_!4", peer1, 8594);  // its key's first "_!" is in the endpoint id
  LbConnInst* process = addProcess(one);
  peer1->publishedName = model().string(u"Alias_#1");
  peer2->publishedName = model().string(u"HT1_@h1");
  cluster->instanceIndex.invalidate();
  std::vector<std::u16string> keys;
  for (const LbListNode* node = cluster->instances; node; node = node->next)
    keys.push_back(textOf(static_cast<const LbConnInst*>(node->value)->id));
  // Two's published name leads to expect three's, which it shares with one.
  for (const char16_t* key :
       {u"EP1_!Alias_#1", u"EP2_!HT1_@h1", u"EP1_!HT1_@h1", u"ep2_!ht2_@H2", u"EP_!4_!Alias_#1", u"EP9_!HT1_@h1"})
    keys.emplace_back(key);
  keys.push_back(std::u16string(u"EP1_!HT1_@h1_#") + kProcess);
  // What the walk finds, among others.
  EXPECT_EQ(find(cluster, keys[0]), one);
  EXPECT_EQ(find(cluster, keys[1]), two);
  EXPECT_EQ(find(cluster, keys[2]), three);
  EXPECT_EQ(find(cluster, keys[3]), nullptr);  // split at the endpoint id's own marker
  EXPECT_EQ(find(cluster, u"EP1_!Alias_#1"), nullptr);
  EXPECT_EQ(find(cluster, u"EP2_!HT1_@h1"), two);
  EXPECT_EQ(find(cluster, keys.back()), process);
  std::vector<std::u16string> twice;
  for (const std::u16string& key : keys) twice.insert(twice.end(), {key, key});
  std::vector<std::u16string> backwards(keys.rbegin(), keys.rend());
  for (const std::vector<std::u16string>& request : {keys, twice, backwards}) {
    LbInstanceIndex::Cursor cursor;
    for (const std::u16string& key : request)
      EXPECT_EQ(cluster->instanceIndex.find(cluster, key.data(), key.size(), &cursor), find(cluster, key))
          << std::string(key.begin(), key.end());
  }
}

// A key that two instances answer to (a peer publishing another's name) names the first of the
// cluster's list, by the index as by the walk; so does every spelling of it.
TEST_F(LookupTest, OfTwoInstancesAKeyNamesTheFirstInTheClustersOrder) {
  LbConnInst* first = bridgeOf(u"S2", u"EP", peer2, 8592);
  bridgeOf(u"S1", u"EP", peer1, 8591);
  peer2->publishedName = model().string(u"HT1_@h1");
  cluster->instanceIndex.invalidate();
  for (std::u16string_view key : {u"EP_!HT1_@h1", u"ep_!ht1_@H1"}) {
    EXPECT_EQ(find(cluster, key), first);
    EXPECT_EQ(indexed(key), first);
  }
}

// The index answers for the names it was built on until it is told of a change: a peer's new name
// and an instance added are found once it is.
TEST_F(LookupTest, TheIndexFollowsTheChangesItIsToldOf) {
  LbConnInst* one = bridgeOf(u"S1", u"EP1", peer1, 8591);
  EXPECT_EQ(indexed(u"EP1_!HT1_@alias"), nullptr);
  peer1->publishedName = model().string(u"HT1_@alias");
  cluster->instanceIndex.invalidate();
  EXPECT_EQ(indexed(u"EP1_!HT1_@alias"), one);
  LbConnInst* two = bridgeOf(u"S2", u"EP2", peer2, 8592);
  EXPECT_EQ(indexed(u"EP2_!HT2_@h2"), two);
  EXPECT_EQ(indexed(u"EP1_!HT1_@h1"), one);
}

TEST_F(LookupTest, WithoutAClusterEveryClusterIsSearchedInOrder) {
  LbCluster* second = model().cluster(u"LS2");
  LbPeer* peer = model().peer(second, h1, host1);
  LbServer* server = model().server(second, u"S9", host1);
  LbConnInst* there = model().instance(model().endpoint(server, u"EP9", LB_ENDPOINT_BRIDGE, 8599), peer);
  EXPECT_EQ(find(nullptr, u"EP9_!HT1_@h1"), there);
  EXPECT_EQ(find(cluster, u"EP9_!HT1_@h1"), nullptr);
}

TEST_F(LookupTest, AServersMultiBridgeInstanceComesBeforeItsBridgeInstance) {
  LbServer* server = model().server(cluster, u"S1", host1);
  LbConnInst* bridge = model().instance(model().endpoint(server, u"EP", LB_ENDPOINT_BRIDGE, 8591), peer1);
  LbConnInst* multi = model().instance(model().endpoint(server, u"EP", LB_ENDPOINT_MULTIBRIDGE, 8592), peer1);
  std::u16string key = u"EP_!HT1_@h1";
  EXPECT_EQ(lbFindConnInst(&processor, server, key.data(), key.size()), multi);
  EXPECT_NE(bridge, multi);
  server->definition->valid = 0;
  EXPECT_EQ(lbFindConnInst(&processor, server, key.data(), key.size()), nullptr);
  server->definition->valid = 1;
  cluster->definition->usable = 0;
  EXPECT_EQ(lbFindConnInst(&processor, server, key.data(), key.size()), nullptr);
}

TEST_F(LookupTest, ServerNamesRepeatAHostOncePerInstance) {
  bridgeOf(u"S1", u"EP1", peer1, 8591);
  bridgeOf(u"S2", u"EP2", peer1, 8592);
  bridgeOf(u"S3", u"EP3", peer2, 8593);
  LbServer* withSvid = model().server(cluster, u"S4", host2);
  model().instance(model().endpoint(withSvid, u"EP4", LB_ENDPOINT_BRIDGE, 8594), peer2);
  ASSERT_EQ(lbPoolTextCopy(&pool, u"SV", 2, &withSvid->definition->svid), HQ_OK);
  RuxString* names = nullptr;
  ASSERT_EQ(cluster->lbClusterGetServerNames(ctx, nullptr, &names), HQ_OK);
  EXPECT_EQ(textOf(names), u"h1,h1,h2");
  ctx->ctxOps->freeString(ctx, 1, names);
}

TEST_F(LookupTest, ServerNamesOfAClusterWithoutCandidates) {
  RuxString* names = nullptr;
  EXPECT_EQ(cluster->lbClusterGetServerNames(ctx, nullptr, &names), LB_E_NO_HOST_FOR_REQUEST);
  EXPECT_EQ(names, nullptr);
}

TEST_F(LookupTest, ServerNamesOfALaunchedServerByItsUuid) {
  bridgeOf(u"S1", u"EP1", peer1, 8591);
  LbConnInst* launched = bridgeOf(u"S2", u"EP2", peer2, 8592);
  processor.connUuidMap = kernel.hqMapCreate(nullptr, &sink, "ConnUUIDMap");
  processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
  const uint8_t uuid[16] = {0x3d, 0x2c, 0x1b, 0x0a, 0, 0, 0, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0x0f};
  std::copy(std::begin(uuid), std::end(uuid), launched->uuid);
  ASSERT_EQ(lbUuidMapInsert(&processor, launched), HQ_OK);
  RuxString* known = model().string(kProcess);
  RuxString* unknown = model().string(u"0A1B2C3D-0000-4000-8000-00000000000E");
  RuxString* names = nullptr;
  ASSERT_EQ(cluster->lbClusterGetServerNames(ctx, known, &names), HQ_OK);
  EXPECT_EQ(textOf(names), u"h2");
  ctx->ctxOps->freeString(ctx, 1, names);
  EXPECT_EQ(cluster->lbClusterGetServerNames(ctx, unknown, &names), HQ_E_INVALID_ARG);
  ctx->ctxOps->freeString(ctx, 1, known);
  ctx->ctxOps->freeString(ctx, 1, unknown);
}

TEST_F(LookupTest, APostWithNobodyWaitingStaysForTheNextWaiter) {
  ASSERT_EQ(cluster->lbClusterPostAvailableEvent(ctx), HQ_OK);
  uint32_t code = 0;
  ASSERT_EQ(cluster->connAvailable->hqEventGetCode(&code), HQ_OK);
  EXPECT_EQ(code, LB_E_WAIT_ENDED);
  ASSERT_FALSE(runtimeLogger.records.empty());
  EXPECT_EQ(runtimeLogger.records.back().text,
            u"Cluster Cluster One (LS1) available event is being posted by external caller.");
}

TEST_F(LookupTest, ThePeerSinkIsKept) {
  auto* sinkObject = reinterpret_cast<LbPeerEventSink*>(0x1000);
  EXPECT_EQ(cluster->setPeerSink(sinkObject), HQ_OK);
  EXPECT_EQ(cluster->peerSink, sinkObject);
}

TEST_F(LookupTest, TheSummaryNamesEveryBalancedInstance) {
  cluster->definition->classId = const_cast<char16_t*>(u"11111111-2222-3333-4444-555555555555");
  cluster->definition->classIdLength = 36;
  bridgeOf(u"S1", u"EP1", peer1, 8591);
  bridgeOf(u"S2", u"EP2", peer2, 8592);
  lbProcessorLogClusters(&processor);
  EXPECT_EQ(messages(initLogger, LB_MSG_CLUSTER_SUMMARY),
            (std::vector<Logged>{{LOG_INFO, u" Cluster One LS1 11111111-2222-3333-4444-555555555555 "}}));
  std::vector<std::u16string> lines;
  for (const LogRecord& record : initLogger.records)
    if (record.level == LOG_DEBUG) lines.push_back(record.text);
  EXPECT_EQ(lines, (std::vector<std::u16string>{
                       u"Cluster Cluster One (LS1) contains the following instances:",
                       u"     InstID: EP1_!HT1_@h1 Host: h1 Port: 8591",
                       u"     InstID: EP2_!HT2_@h2 Host: h2 Port: 8592",
                   }));
}

TEST_F(LookupTest, APollingClusterIsSummedUpByItsFirstServer) {
  bridgeOf(u"S1", u"EP1", peer1, 8591);
  lbProcessorLogClusters(&processor);
  EXPECT_EQ(messages(initLogger, LB_MSG_CLUSTER_SUMMARY_ITEM), (std::vector<Logged>{{LOG_INFO, u" S1 S1"}}));
  EXPECT_TRUE(messages(initLogger, LB_MSG_CLUSTER_SUMMARY).empty());
}

}  // namespace
}  // namespace hq::testing
