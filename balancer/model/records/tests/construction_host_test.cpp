// Hosts: found by id without case, shared by servers, local by the hatcher's own id, their
// endpoint, and gone with their last server.
#include <gtest/gtest.h>

#include "balancer/model/tests/construction_fixture.h"

namespace hq::testing {
namespace {

// Follows host records through the creation and destruction of the servers that use them. A host
// is looked up by the hatcher's id, shared by the servers that name it, and released with the last
// of them. The tables check which of the hatcher's connections becomes the host's endpoint and
// when the host counts as local. The remaining tests cover hatchers without a machine, servers
// that join a grid host, and polling servers that find a hatcher in the loaded result set. Servers
// made with the fixture's create are listed in made, so a test that destroys one itself must take
// it off that list.
TEST_F(ConstructionTest, TheSameHatcherNamedByTwoServersIsOneHostGoneWithBoth) {
  LbMetaObject& host = hatcher();
  // Differs from the first object in the case of its id and in its host name, yet must lead to the
  // same host record.
  LbMetaObject& sameInOtherCase = meta.object(11, u"a5ht0001.az000001").text(LB_KEY_HOST_NAME, u"peer-b");
  LbServer* first = nullptr;
  LbServer* second = nullptr;
  // Calls lbServerCreate directly, not through create, because the test destroys both servers
  // itself.
  ASSERT_EQ(lbServerCreate(&processor, &sink, cluster, server(u"S1", &host), &first), HQ_OK);
  ASSERT_EQ(lbServerCreate(&processor, &sink, cluster, server(u"S2", &sameInOtherCase), &second), HQ_OK);
  ASSERT_EQ(processor.hosts.count, 1);
  LbHost* shared = processor.hosts[0];
  EXPECT_EQ(first->hosts[0], shared);
  EXPECT_EQ(second->hosts[0], shared);
  ASSERT_EQ(shared->servers.count, 2);
  // The shared host keeps the name from the first object.
  EXPECT_EQ(text(shared->name), u"Hatcher A");
  lbServerDestroy(first);
  EXPECT_EQ(processor.hosts.count, 1);
  EXPECT_EQ(shared->servers.count, 1);
  lbServerDestroy(second);
  EXPECT_EQ(processor.hosts.count, 0);
  // Machine records are dropped separately, before the pool is compared with its baseline.
  dropMachines();
  EXPECT_EQ(pool.live(), baseline);
  EXPECT_EQ(contexts.stringsHeld.load(), strings);
}

struct EndpointChoice {
  const char* name;
  std::vector<uint32_t> protocols;  // the hatcher's connections, in order
  int chosen;                       // index of the endpoint's connection, -1 for none
};

class HostEndpointTest : public ConstructionTest, public ::testing::WithParamInterface<EndpointChoice> {};

TEST_P(HostEndpointTest, IsTheFirstLoadBalanceElseTheLastOperatorConnection) {
  const EndpointChoice& c = GetParam();
  std::vector<const LbMetaObject*> connections;
  // Connection i gets the id TC followed by the digit i and port 8560 + i, so the port alone tells
  // which one was chosen: index 1 gives 8561. The one-digit id allows at most ten connections.
  for (size_t i = 0; i < c.protocols.size(); ++i)
    connections.push_back(&connection(u"TC" + std::u16string(1, char16_t(u'0' + i)), c.protocols[i], 8560 + int(i)));
  LbMetaObject& withAll = meta.object(11, u"H1").text(LB_KEY_HOST_NAME, u"peer-a");
  // With no connections the reference is left out altogether, not given as an empty list.
  if (!connections.empty()) withAll.refs(LB_KEY_TCPIP_CONNECTION_REF_ID, connections);
  LbServer* made = nullptr;
  ASSERT_EQ(create(server(u"S1", &withAll), &made), HQ_OK);
  ASSERT_EQ(made->hosts.count, 1);
  LbEndpoint* endpoint = made->hosts[0]->endpoint;
  if (c.chosen < 0) {
    EXPECT_EQ(endpoint, nullptr);
    return;
  }
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(endpoint->port, uint32_t(8560 + c.chosen));
  EXPECT_EQ(endpoint->kind, LB_ENDPOINT_LOADBALANCE);
  // This endpoint belongs to the host, so it has no server, unlike a server's bridge endpoint.
  EXPECT_EQ(endpoint->server, nullptr);
}

// Two operator connections give index 1, since a later one replaces an earlier one. A load balance
// connection at index 1 wins over the operator before it and the load balance one after it. A
// bridge connection does not count.
INSTANTIATE_TEST_SUITE_P(
    Table, HostEndpointTest,
    ::testing::Values(EndpointChoice{"none", {}, -1},
                      EndpointChoice{"bridgeOnly", {LB_PROTOCOL_BRIDGE}, -1},
                      EndpointChoice{"oneOperator", {LB_PROTOCOL_BRIDGE, LB_PROTOCOL_OPERATOR}, 1},
                      EndpointChoice{"laterOperator", {LB_PROTOCOL_OPERATOR, LB_PROTOCOL_OPERATOR}, 1},
                      EndpointChoice{"loadBalanceFirst", {LB_PROTOCOL_OPERATOR, LB_PROTOCOL_LOADBALANCE, LB_PROTOCOL_LOADBALANCE}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocalCase {
  const char* name;
  const char16_t* ownId;  // the hatcher's own metadata id; null: none given
  bool defined;           // the hatcher defines the server
  uint8_t local;
};

class HostLocalTest : public ConstructionTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(HostLocalTest, ByTheOwnIdWithoutCaseForADefinedServer) {
  const LocalCase& c = GetParam();
  // The own id must be in the processor before the server is made, because local is decided while
  // the host is built.
  if (c.ownId) {
    ASSERT_EQ(lbPoolTextCopy(&pool, c.ownId, std::u16string_view(c.ownId).size(), &processor.hatcherId), HQ_OK);
  }
  // Makes a definition with the same id as the component, which is what marks the server as
  // defined.
  if (c.defined) model().serverDef(logical, u"S1", u"Defined");
  LbMetaObject& host = hatcher();
  LbServer* made = nullptr;
  ASSERT_EQ(create(server(u"S1", &host), &made), HQ_OK);
  EXPECT_EQ(made->hosts[0]->local, c.local);
  // The test made this copy, so it frees it; in the rows without an own id nothing was copied.
  lbPoolTextFree(&pool, &processor.hatcherId);
}

// Without an own id a defined server's host counts as local, and an own id must then match,
// ignoring case. A server that is not defined is not local even when no own id is given.
INSTANTIATE_TEST_SUITE_P(Table, HostLocalTest,
                         ::testing::Values(LocalCase{"noOwnId", nullptr, true, 1},
                                           LocalCase{"sameIdOtherCase", u"a5ht0001.az000001", true, 1},
                                           LocalCase{"otherId", u"A5HT0002.AZ000002", true, 0},
                                           LocalCase{"notDefinedHere", nullptr, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConstructionTest, AHatcherWithoutMachineLeavesTheServerUnusableAndNoHost) {
  // Has a name but no host name, so no machine can be found. Creation still returns HQ_OK; the
  // failure shows in valid and in the log.
  LbMetaObject& bare = meta.object(11, u"H1").text(LB_KEY_NAME, u"Bare");
  LbServer* made = nullptr;
  ASSERT_EQ(create(server(u"S1", &bare), &made), HQ_OK);
  EXPECT_EQ(made->definition->valid, 0);
  EXPECT_EQ(made->hosts.count, 0);
  EXPECT_EQ(processor.hosts.count, 0);
  EXPECT_EQ(messages(initLogger, LB_MSG_CONNECTION_ATTR_INVALID), (std::vector<Logged>{{LOG_ERROR, u" Host Bare"}}));
}

TEST_F(ConstructionTest, GridServersWithoutHatcherJoinTheClustersGridHostAndKeepTheirOtherMachines) {
  logical->gridLaunch = 1;
  LbMetaObject& host = hatcher();  // on peer-a
  LbMetaObject& bridge = connection(u"TC.BR", LB_PROTOCOL_BRIDGE, 9000);
  LbServer* first = nullptr;
  LbServer* second = nullptr;
  ASSERT_EQ(create(meta.object(18, u"S1").texts(LB_KEY_MACHINE, {u"peer-a", u"peer-b"}).refs(LB_KEY_HATCHER_REF_ID, {&host})
                       .refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bridge}),
                   &first),
            HQ_OK);
  ASSERT_NE(cluster->gridHost, nullptr);
  EXPECT_EQ(cluster->gridHost, first->hosts[0]);
  // The hatcher runs on peer-a only. The server's other machine, peer-b, is kept in gridMachines
  // and not dropped.
  ASSERT_EQ(first->gridMachines.count, 1);
  EXPECT_EQ(text(first->gridMachines[0]->name), u"peer-b");
  // Names no hatcher and lists its machines the other way round. It joins the cluster's grid host,
  // and its machines are still sorted by that host: peer-a stays in machines and peer-b goes to
  // gridMachines.
  ASSERT_EQ(create(meta.object(18, u"S2").texts(LB_KEY_MACHINE, {u"peer-b", u"peer-a"}).refs(LB_KEY_TCPIP_CONNECTION_REF_ID, {&bridge}),
                   &second),
            HQ_OK);
  // Set although the test gives no definition for S2.
  EXPECT_EQ(second->defined, 1);
  EXPECT_EQ(second->definition->valid, 1);
  ASSERT_EQ(second->hosts.count, 1);
  EXPECT_EQ(second->hosts[0], cluster->gridHost);
  ASSERT_EQ(second->machines.count, 1);
  EXPECT_EQ(text(second->machines[0]->name), u"peer-a");
  EXPECT_EQ(text(second->gridMachines[0]->name), u"peer-b");
  // The host stays while either server points at it, whichever goes first.
  lbServerDestroy(first);
  // Takes the destroyed server off the fixture's list so that it is not destroyed a second time.
  made.erase(made.begin());
  ASSERT_EQ(processor.hosts.count, 1);
  // The host goes with the second server, so the cluster's pointer to it is cleared first and is
  // not left pointing at a released record.
  cluster->gridHost = nullptr;
  lbServerDestroy(second);
  made.clear();
  EXPECT_EQ(processor.hosts.count, 0);
}

TEST_F(ConstructionTest, APollingServerWithoutHatcherIsLaunchedByTheSetsFirstHatcher) {
  processor.loadMode = LB_LOAD_MQ_POLLING;
  // Stands before the hatcher in the result set, so the search has to pass over objects that are
  // not hatchers.
  meta.object(18, u"OTHER");
  hatcher(u"A5HT0009.AZ000009");
  LbServer* made = nullptr;
  EXPECT_EQ(create(server(u"S1", nullptr), &made), LB_E_METADATA_INVALID) << "no result set, no hatcher";
  // The set ends with a null pointer; the loop below counts its entries up to there, starting from
  // the count already in the processor.
  processor.loadResultSet = meta.set();
  while (processor.loadResultSet[processor.loadResultCount]) ++processor.loadResultCount;
  ASSERT_EQ(create(server(u"S2", nullptr), &made), HQ_OK);
  ASSERT_EQ(made->hosts.count, 1);
  EXPECT_EQ(text(made->hosts[0]->id), u"A5HT0009.AZ000009");
  // Drops the pointer to the set, which came from the test's metadata, before teardown.
  processor.loadResultSet = nullptr;
}

}  // namespace
}  // namespace hq::testing
