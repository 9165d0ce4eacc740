// Making connection instances: their state by peer, id, URI, the lists they join, the pairing of
// peers and endpoints, and the release of process instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balancer/model/records/lb_conn_insts.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/model/records/tests/peer_test_support.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_map.h"

namespace hq::testing {
namespace {

// Has the 8-4-4-4-12 digit form of a UUID, so instances of a cluster with this class get a URI.
// The test of invalid classes uses the same text with its last digit cut off.
constexpr char16_t kClassId[] = u"11111111-2222-3333-4444-555555555555";

class ConnInstCreateTest : public PeerModelTest {
 protected:
  // The untyped owner has to match the cluster's peer object: a server for LB_PEER_OBJECT_SERVER,
  // otherwise a host. A failed creation is reported here without ending the test.
  LbPeer* peer(LbCluster* cluster, LbMachine* machine, void* hostOrServer, uint8_t grid = 0) {
    LbPeer* made = nullptr;
    EXPECT_EQ(lbPeerCreate(&processor, cluster, machine, hostOrServer, grid, &made), HQ_OK);
    return made;
  }
  // Walks the list from its head, so comparing the result checks the order of joining as well as
  // the members.
  static std::vector<std::u16string> ids(const LbListNode* list) {
    std::vector<std::u16string> out;
    for (; list; list = list->next) out.push_back(textOf(static_cast<LbConnInst*>(list->value)->id));
    return out;
  }
};

// One case of the state table: the first four fields set up the peer, the last two are what the
// new instance must show.
struct StateRow {
  uint32_t peerObject;
  bool machineLocal;
  bool ownerLocal;  // the host's local flag, or the server's defined flag
  uint8_t grid;
  uint32_t state;
  bool localInstance;
};

// A local machine with a local owner gives IDLE for a hatcher peer and RUNNING for a server peer.
// Losing either flag gives REMOTE, while a grid peer is IDLE even with both flags off.
TEST_F(ConnInstCreateTest, TheStateFollowsThePeer) {
  const StateRow rows[] = {
      {LB_PEER_OBJECT_HATCHER, true, true, 0, LB_INST_IDLE, true},
      {LB_PEER_OBJECT_SERVER, true, true, 0, LB_INST_RUNNING, true},
      {LB_PEER_OBJECT_HATCHER, true, false, 0, LB_INST_REMOTE, false},
      {LB_PEER_OBJECT_HATCHER, false, true, 0, LB_INST_REMOTE, false},
      {LB_PEER_OBJECT_HATCHER, false, false, 1, LB_INST_IDLE, true},
  };
  for (const StateRow& row : rows) {
    LbCluster* cluster = model().cluster(u"LS1", nullptr, row.peerObject);
    LbMachine* machine = model().machine(u"m", row.machineLocal);
    LbHost* host = model().host(u"H", u"Hatcher", machine, 8561, row.ownerLocal);
    LbServer* server = model().server(cluster, u"S", host);
    // The flag is written to the host and the server alike, so it counts whichever of the two owns
    // the row's peer.
    server->defined = row.ownerLocal;
    LbEndpoint* bridge = model().endpoint(server, u"S.Bridge", LB_ENDPOINT_BRIDGE, 8591);
    void* owner = row.peerObject == LB_PEER_OBJECT_SERVER ? static_cast<void*>(server) : host;
    LbPeer* made = peer(cluster, machine, owner, row.grid);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(lbConnInstCreate(&processor, made, bridge), HQ_OK);
    ASSERT_EQ(bridge->instances.count, 1);
    LbConnInst* instance = bridge->instances[0];
    EXPECT_EQ(instance->state, row.state) << row.peerObject << row.machineLocal << row.ownerLocal;
    // The endpoint remembers the instance as its local one in the IDLE and RUNNING rows; in the
    // REMOTE rows the field must stay null.
    EXPECT_EQ(bridge->localInstance, row.localInstance ? instance : nullptr);
  }
}

TEST_F(ConnInstCreateTest, AnInstanceIsNamedByEndpointAndPeerAndGetsItsKernelObjects) {
  LogicalServerDef* definition = model().logicalServer(u"LS1", u"Cluster One", kClassId);
  LbCluster* cluster = model().cluster(u"LS1", definition);
  LbMachine* machine = model().machine(u"peer-a", true);
  LbHost* host = model().host(u"H1", u"Hatcher", machine, 8561, true);
  LbEndpoint* bridge = model().endpoint(model().server(cluster, u"S1", host), u"EP1", LB_ENDPOINT_BRIDGE, 8591);
  LbPeer* made = peer(cluster, machine, host);
  ASSERT_EQ(lbConnInstCreate(&processor, made, bridge), HQ_OK);
  LbConnInst* instance = bridge->instances[0];
  // The id is the endpoint's id, "_!", the host's id, "_@" and the machine's name: EP1, H1 and
  // peer-a give EP1_!H1_@peer-a.
  EXPECT_EQ(textOf(instance->id), u"EP1_!H1_@peer-a");
  EXPECT_EQ(instance->endpoint, bridge);
  EXPECT_EQ(instance->peer, made);
  std::u16string uri = textOf(instance->uri);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // host part is the peer's machine and the port is the endpoint's.
  EXPECT_EQ(uri.rfind(u"rux://peer-a:8591", 0), 0u);
  EXPECT_NE(uri.find(std::u16string(u"classfactory=") + kClassId), std::u16string::npos);
  EXPECT_TRUE(instance->lock && instance->connStart && instance->processInstances && instance->ignoredClients);
  for (const LbCounterCell* cell : {&instance->processCount, &instance->stoppingProcesses, &instance->abandoned})
    EXPECT_EQ(cell->marker, LB_COUNTER_MARKER);
  // One instance joins two lists, the cluster's and the peer's.
  EXPECT_EQ(ids(cluster->instances), (std::vector<std::u16string>{u"EP1_!H1_@peer-a"}));
  EXPECT_EQ(ids(made->instances), (std::vector<std::u16string>{u"EP1_!H1_@peer-a"}));
}

// A bad class identifier costs the instance only its URI: creation still returns HQ_OK and the
// instance still joins its endpoint.
TEST_F(ConnInstCreateTest, AClassThatIsNoUuidGivesNoUri) {
  for (const char16_t* classId : {u"MQPollingServer", u"11111111-2222-3333-4444-55555555555", u""}) {
    LbCluster* cluster = model().cluster(u"LS1", model().logicalServer(u"LS1", u"One", classId));
    LbMachine* machine = model().machine(u"m", true);
    LbHost* host = model().host(u"H", u"Hatcher", machine, 8561, true);
    LbEndpoint* bridge = model().endpoint(model().server(cluster, u"S", host), u"EP", LB_ENDPOINT_BRIDGE, 8591);
    ASSERT_EQ(lbConnInstCreate(&processor, peer(cluster, machine, host), bridge), HQ_OK);
    EXPECT_EQ(bridge->instances[0]->uri.text, nullptr);
  }
  // Each of the three rounds uses the same endpoint, host and machine names, so the same message
  // must have been logged three times.
  size_t told = 0;
  for (const LogRecord& record : initLogger.records)
    if (record.text == u"The URI for instance EP_!H_@m was not created due to an invalid class identifier.") ++told;
  EXPECT_EQ(told, 3u);
}

// The peer gets an instance for all three endpoints, but the cluster's list takes only those of M1
// and M2. The bridge instance exists without being in that list.
TEST_F(ConnInstCreateTest, WithMultiBridgeEndpointsOnlyTheyAreBalanced) {
  LbCluster* cluster = model().cluster(u"LS2");
  LbMachine* machine = model().machine(u"m", true);
  LbHost* host = model().host(u"H", u"Hatcher", machine, 8561, true);
  LbServer* server = model().server(cluster, u"S", host);
  model().endpoint(server, u"B", LB_ENDPOINT_BRIDGE, 8591);
  model().endpoint(server, u"M1", LB_ENDPOINT_MULTIBRIDGE, 8592);
  model().endpoint(server, u"M2", LB_ENDPOINT_MULTIBRIDGE, 8593);
  LbPeer* made = peer(cluster, machine, host);
  ASSERT_EQ(lbClusterCreatePeerInstances(&processor, cluster), HQ_OK);
  EXPECT_EQ(ids(cluster->instances), (std::vector<std::u16string>{u"M1_!H_@m", u"M2_!H_@m"}));
  EXPECT_EQ(ids(made->instances), (std::vector<std::u16string>{u"B_!H_@m", u"M1_!H_@m", u"M2_!H_@m"}));
  EXPECT_EQ(server->bridgeEndpoint->instances.count, 1);
}

// An instance needs a server of the peer's own cluster, linked to the peer's host and present on
// the peer's machine. S1 is on both machines and gives two instances, S2 is on b only and gives
// one, and S9 gives none because it belongs to LS9.
TEST_F(ConnInstCreateTest, PeersArePairedWithTheirHostsServersOnTheirMachine) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbCluster* other = model().cluster(u"LS9");
  LbMachine* a = model().machine(u"a");
  LbMachine* b = model().machine(u"b");
  LbHost* host = model().host(u"H", u"Hatcher", a, 8561);
  host->machines.append(&pool, b);
  LbServer* both = model().server(cluster, u"S1", host);  // on a and b
  model().endpoint(both, u"S1B", LB_ENDPOINT_BRIDGE, 8591);
  LbServer* onlyB = model().server(cluster, u"S2");
  // S2 is made without a host, so its machine and the link to the host, in both directions, are
  // added by hand. This keeps it off machine a.
  onlyB->machines.append(&pool, b);
  host->servers.append(&pool, onlyB);
  onlyB->hosts.append(&pool, host);
  model().endpoint(onlyB, u"S2B", LB_ENDPOINT_BRIDGE, 8592);
  model().endpoint(model().server(other, u"S9", host), u"S9B", LB_ENDPOINT_BRIDGE, 8599);
  LbPeer* onA = peer(cluster, a, host);
  LbPeer* onB = peer(cluster, b, host);
  ASSERT_EQ(lbClusterCreatePeerInstances(&processor, cluster), HQ_OK);
  EXPECT_EQ(ids(onA->instances), (std::vector<std::u16string>{u"S1B_!H_@a"}));
  EXPECT_EQ(ids(onB->instances), (std::vector<std::u16string>{u"S1B_!H_@b", u"S2B_!H_@b"}));
  EXPECT_EQ(ids(cluster->instances),
            (std::vector<std::u16string>{u"S1B_!H_@a", u"S1B_!H_@b", u"S2B_!H_@b"}));
}

// Fails the first allocation, then the second, and so on until a creation gets through. If
// creation took 12 allocations, tries 1 to 12 would each fail at a different step and try 13 would
// succeed.
TEST_F(ConnInstCreateTest, AHalfMadeInstanceIsReleasedAtOnce) {
  LbCluster* cluster = model().cluster(u"LS1", model().logicalServer(u"LS1", u"One", kClassId));
  LbMachine* machine = model().machine(u"m", true);
  LbHost* host = model().host(u"H", u"Hatcher", machine, 8561, true);
  LbEndpoint* bridge = model().endpoint(model().server(cluster, u"S", host), u"EP", LB_ENDPOINT_BRIDGE, 8591);
  LbPeer* made = peer(cluster, machine, host);
  for (uint64_t n = 1;; ++n) {
    // Bounds the loop, so a creation that never succeeds ends the test at n = 50.
    ASSERT_LT(n, 50u);
    // Read anew on each try, so a block kept by an array that grew in an earlier try is already
    // part of the baseline.
    size_t before = pool.live();
    pool.failAllocation(n);
    Status status = lbConnInstCreate(&processor, made, bridge);
    // Disarms the failure before the checks, so that later allocations are not hit by it.
    pool.failAllocation(0);
    if (status == HQ_OK) break;
    EXPECT_EQ(bridge->localInstance, nullptr);
    EXPECT_EQ(bridge->instances.count, 0);
    EXPECT_EQ(cluster->instances, nullptr);
    EXPECT_EQ(made->instances, nullptr);
    // A grown array keeps its block; everything else is back.
    EXPECT_LE(pool.live(), before + 1) << n;
  }
  // Only the try that succeeded may have left an instance behind.
  EXPECT_EQ(bridge->instances.count, 1);
}

// An instance that could not be made after others leaves each list's last node where it was, so
// the next instance still joins both lists at their ends.
TEST_F(ConnInstCreateTest, AFailedInstanceLeavesTheListsEndsWhereTheyWere) {
  LbCluster* cluster = model().cluster(u"LS1", model().logicalServer(u"LS1", u"One", kClassId));
  LbMachine* machine = model().machine(u"m", true);
  LbHost* host = model().host(u"H", u"Hatcher", machine, 8561, true);
  LbEndpoint* one = model().endpoint(model().server(cluster, u"S1", host), u"EP1", LB_ENDPOINT_BRIDGE, 8591);
  LbEndpoint* two = model().endpoint(model().server(cluster, u"S2", host), u"EP2", LB_ENDPOINT_BRIDGE, 8592);
  LbEndpoint* three = model().endpoint(model().server(cluster, u"S3", host), u"EP3", LB_ENDPOINT_BRIDGE, 8593);
  LbPeer* made = peer(cluster, machine, host);
  // A first instance makes both lists non-empty, so the last nodes saved below are real nodes that
  // a failed try could disturb.
  ASSERT_EQ(lbConnInstCreate(&processor, made, one), HQ_OK);
  const LbListNode* clusterLast = cluster->instancesLast;
  const LbListNode* peerLast = made->instancesLast;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 50u);
    pool.failAllocation(n);
    Status status = lbConnInstCreate(&processor, made, two);
    pool.failAllocation(0);
    if (status == HQ_OK) break;
    EXPECT_EQ(cluster->instancesLast, clusterLast) << n;
    EXPECT_EQ(made->instancesLast, peerLast) << n;
  }
  // Joins after the failed tries and the one success. A stale last node would show here as a
  // missing or misplaced id.
  ASSERT_EQ(lbConnInstCreate(&processor, made, three), HQ_OK);
  const std::vector<std::u16string> order{u"EP1_!H_@m", u"EP2_!H_@m", u"EP3_!H_@m"};
  EXPECT_EQ(ids(cluster->instances), order);
  EXPECT_EQ(ids(made->instances), order);
  // The ids are read by following next from the head, so the last pointers need a check of their
  // own.
  EXPECT_EQ(cluster->instancesLast->value, three->instances[0]);
  EXPECT_EQ(made->instancesLast->value, three->instances[0]);
}

// The parent's count of stopping processes before and after one child leaves.
struct StoppingRow {
  int64_t before;
  int64_t after;
};

// Removing the child from the parent's map releases it and lowers both counts. Stopping goes from
// 2 to 1, but from 0 it stays at 0 and does not turn negative.
TEST_F(ConnInstCreateTest, AProcessInstanceLeavingItsListLowersItsParentsCounts) {
  for (StoppingRow row : {StoppingRow{0, 0}, StoppingRow{2, 1}}) {
    LbCluster* cluster = model().cluster(u"LS1");
    LbMachine* machine = model().machine(u"m", true);
    LbHost* host = model().host(u"H", u"Hatcher", machine, 8561, true);
    LbEndpoint* bridge = model().endpoint(model().server(cluster, u"S", host), u"EP", LB_ENDPOINT_BRIDGE, 8591);
    ASSERT_EQ(lbConnInstCreate(&processor, peer(cluster, machine, host), bridge), HQ_OK);
    LbConnInst* parent = bridge->instances[0];
    // Taken before the child exists, so the final comparison covers the child, its id and its map
    // node.
    size_t before = pool.live();
    auto* child = lbPoolNew<LbConnInst>(&pool);
    child->endpoint = bridge;
    child->peer = parent->peer;
    child->parent = parent;
    child->id = model().string(u"EP_!H_@m_#00000000-0000-0000-0000-000000000001");
    const char16_t key[] = u"00000000-0000-0000-0000-000000000001";
    Status status = HQ_OK;
    // The key length is in bytes: 36 characters of two bytes each make 72, without the terminator.
    MapNode* node = parent->processInstances->hqMapInsert(0, 0, child, nullptr, key, 72, &status);
    ASSERT_NE(node, nullptr);
    // From here the map holds the child, and removing its node is what releases it.
    model().forget(child);
    // The insertion above leaves the counts alone, so the test raises them itself to match one
    // listed child.
    parent->processCount.add(1);
    parent->stoppingProcesses.add(row.before);
    ASSERT_EQ(parent->processInstances->hqMapRemove(0, node), HQ_OK);
    EXPECT_EQ(parent->processCount.get(), 0);
    EXPECT_EQ(parent->stoppingProcesses.get(), row.after);
    EXPECT_EQ(pool.live(), before);
  }
}

}  // namespace
}  // namespace hq::testing
