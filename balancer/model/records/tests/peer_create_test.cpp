// Making peers: one per host (or server) and machine, their texts, locality and order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_peers.h"
#include "balancer/model/records/tests/peer_test_support.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {
namespace {

class PeerCreateTest : public PeerModelTest {
 protected:
  LbPeer* create(LbCluster* cluster, LbMachine* machine, void* hostOrServer, uint8_t grid = 0) {
    LbPeer* peer = nullptr;
    EXPECT_EQ(lbPeerCreate(&processor, cluster, machine, hostOrServer, grid, &peer), HQ_OK);
    return peer;
  }
  std::vector<std::u16string> names(const LbArray<LbPeer>& peers) {
    std::vector<std::u16string> out;
    for (LbPeer* peer : peers) out.push_back(textOf(peer->name));
    return out;
  }
};

TEST_F(PeerCreateTest, PeersSortByNameWithoutCaseAndEqualNamesKeepTheirOrder) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"m");
  for (const char16_t* id : {u"B", u"a", u"c", u"A", u"0"})
    ASSERT_NE(create(cluster, machine, model().host(id, u"Hatcher", machine, 8561)), nullptr);
  EXPECT_EQ(names(cluster->peers),
            (std::vector<std::u16string>{u"0_@m", u"a_@m", u"A_@m", u"B_@m", u"c_@m"}));
}

TEST_F(PeerCreateTest, TheSamePeerTwiceIsMadeOnce) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbHost* host = model().host(u"H1", u"Hatcher", model().machine(u"peer-a"), 8561);
  ASSERT_NE(create(cluster, model().machine(u"peer-a"), host), nullptr);
  LbPeer* second = reinterpret_cast<LbPeer*>(1);
  EXPECT_EQ(lbPeerCreate(&processor, cluster, model().machine(u"PEER-A"), host, 0, &second), HQ_OK);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(cluster->peers.count, 1);
}

TEST_F(PeerCreateTest, AHatcherPeerIsNamedByItsHostAndMachine) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"peer-a");
  LbPeer* peer = create(cluster, machine, model().host(u"A5HT0001.AZ000001", u"Hatcher A", machine, 8561));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(textOf(peer->name), u"A5HT0001.AZ000001_@peer-a");
  EXPECT_EQ(textOf(peer->publishedName), u"A5HT0001.AZ000001_@peer-a");
  EXPECT_EQ(textOf(peer->peerId), u"Hatcher A@peer-a:8561");
  EXPECT_EQ(peer->peerId.text[peer->peerId.length], u'\0');
  std::u16string uri = textOf(peer->uri);
  EXPECT_EQ(uri.rfind(u"rux://peer-a:8561", 0), 0u) << std::string(uri.begin(), uri.end());
  EXPECT_NE(uri.find(u"noredirect,classfactory=6A829631-BE4A-4CFF-82F6-B378705DF34C"), std::u16string::npos);
  EXPECT_EQ(peer->connState.get(), LB_PEER_NOT_CONNECTED);
  EXPECT_EQ(peer->connState.marker, LB_COUNTER_MARKER);
  EXPECT_EQ(peer->availability.get(), 0);
  EXPECT_EQ(peer->availability.marker, LB_COUNTER_MARKER);
  EXPECT_EQ(peer->remoteVersion, 1u);
  EXPECT_NE(peer->lock, nullptr);
}

TEST_F(PeerCreateTest, APeerWithoutEndpointHasNoUriAndPortZero) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"peer-b");
  LbPeer* peer = create(cluster, machine, model().host(u"H2", u"Hatcher B", machine));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->uri.text, nullptr);
  EXPECT_EQ(textOf(peer->peerId), u"Hatcher B@peer-b:0");
  EXPECT_EQ(messages(initLogger, LB_MSG_PEER_NAME), (std::vector<Logged>{{LOG_WARN, u" H2_@peer-b"}}));
}

struct Locality {
  bool machineLocal;
  bool hostLocal;
  bool expected;
};

TEST_F(PeerCreateTest, APeerIsLocalOnlyOnALocalMachineWithALocalHost) {
  for (Locality row : {Locality{true, true, true}, Locality{true, false, false},
                       Locality{false, true, false}, Locality{false, false, false}}) {
    LbCluster* cluster = model().cluster(u"LS1");
    LbMachine* machine = model().machine(u"m", row.machineLocal);
    LbPeer* peer = create(cluster, machine, model().host(u"H", u"Hatcher", machine, 8561, row.hostLocal));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->isLocal, row.expected ? 1 : 0) << row.machineLocal << row.hostLocal;
    EXPECT_EQ(cluster->localPeer, row.expected ? peer : nullptr);
  }
}

TEST_F(PeerCreateTest, APeerOnALocalMachineIsPublishedUnderTheAcceptedAlias) {
  ASSERT_EQ(lbPoolTextCopy(&pool, u"alias-a", 7, &processor.localAlias), HQ_OK);
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* local = model().machine(u"hatch-a", true);
  LbMachine* remote = model().machine(u"peer-b");
  LbPeer* here = create(cluster, local, model().host(u"H1", u"Hatcher", local, 8561, true));
  LbPeer* there = create(cluster, remote, model().host(u"H2", u"Hatcher", remote, 8562));
  ASSERT_TRUE(here && there);
  EXPECT_EQ(textOf(here->name), u"H1_@hatch-a");
  EXPECT_EQ(textOf(here->publishedName), u"H1_@alias-a");
  EXPECT_EQ(textOf(there->publishedName), u"H2_@peer-b");
  lbPoolTextFree(&pool, &processor.localAlias);
}

TEST_F(PeerCreateTest, AServerPeerIsItsServer) {
  LogicalServerDef* definition =
      model().logicalServer(u"LS2", u"Cluster Two", u"11111111-2222-3333-4444-555555555555");
  LbCluster* cluster = model().cluster(u"LS2", definition, LB_PEER_OBJECT_SERVER);
  LbMachine* machine = model().machine(u"hatch-a", true);
  LbServer* server = model().server(cluster, u"SV1");
  server->machines.append(&pool, machine);
  server->defined = 1;
  model().endpoint(server, u"SV1.Bridge", LB_ENDPOINT_BRIDGE, 8591);
  LbPeer* peer = create(cluster, machine, server);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(textOf(peer->name), u"SV1_@hatch-a");
  EXPECT_EQ(textOf(peer->peerId), u"SV1@hatch-a:8591");
  EXPECT_NE(textOf(peer->uri).find(u"classfactory=11111111-2222-3333-4444-555555555555"), std::u16string::npos);
  EXPECT_EQ(server->peer, peer);
  EXPECT_EQ(cluster->localPeer, peer);
}

TEST_F(PeerCreateTest, OnlyThisClustersServersOfTheHostOnThatMachineGetThePeer) {
  LbMachine* m1 = model().machine(u"m1");
  LbMachine* m2 = model().machine(u"m2");
  LbHost* host = model().host(u"H", u"Hatcher", m1, 8561);
  LbCluster* one = model().cluster(u"LS1");
  LbCluster* two = model().cluster(u"LS2");
  LbServer* onM1 = model().server(one, u"S1", host);
  LbServer* otherCluster = model().server(two, u"S2", host);
  LbServer* onM2 = model().server(one, u"S3");
  onM2->machines.append(&pool, m2);
  host->servers.append(&pool, onM2);
  LbPeer* peer = create(one, m1, host);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(onM1->peer, peer);
  EXPECT_EQ(otherCluster->peer, nullptr);
  EXPECT_EQ(onM2->peer, nullptr);
}

TEST_F(PeerCreateTest, AGridPeerGoesToTheGridPeers) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"grid-1");
  LbHost* host = model().host(u"GRID", u"Grid", nullptr);
  LbServer* server = model().server(cluster, u"S1", host);
  server->machines.append(&pool, machine);
  LbPeer* peer = create(cluster, machine, host, 1);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->grid, 1);
  EXPECT_EQ(cluster->gridPeers.count, 1);
  EXPECT_EQ(cluster->peers.count, 0);
  EXPECT_EQ(server->peer, nullptr);
}

// The name is "<id>_@<machine>": 512 units fit, 513 do not, and nothing of the peer is left.
TEST_F(PeerCreateTest, NamesPastTheBufferFailCleanly) {
  for (size_t length : {509u, 510u, 511u}) {
    LbCluster* cluster = model().cluster(u"LS1");
    LbMachine* machine = model().machine(u"m");
    std::u16string id(length, u'h');
    LbHost* host = model().host(id, u"Hatcher", machine, 8561);
    size_t before = pool.live();
    LbPeer* peer = reinterpret_cast<LbPeer*>(1);
    Status status = lbPeerCreate(&processor, cluster, machine, host, 0, &peer);
    if (length + 3 <= LB_NAME_MAX) {
      EXPECT_EQ(status, HQ_OK) << length;
      EXPECT_NE(peer, nullptr);
    } else {
      EXPECT_NE(status, HQ_OK) << length;
      EXPECT_EQ(peer, nullptr);
      EXPECT_EQ(cluster->peers.count, 0);
      EXPECT_EQ(pool.live(), before);
    }
  }
}

TEST_F(PeerCreateTest, AFailedAllocationLeavesNoPeerBehind) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"peer-a");
  LbHost* host = model().host(u"H1", u"Hatcher", machine, 8561);
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 50u);
    size_t before = pool.live();
    pool.failAllocation(n);
    LbPeer* peer = nullptr;
    Status status = lbPeerCreate(&processor, cluster, machine, host, 0, &peer);
    pool.failAllocation(0);
    if (status == HQ_OK) break;
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(cluster->peers.count, 0);
    EXPECT_EQ(pool.live(), before) << n;
  }
  EXPECT_EQ(cluster->peers.count, 1);
}

TEST_F(PeerCreateTest, DestroyReleasesEverythingThePeerOwns) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"peer-a");
  LbHost* host = model().host(u"H1", u"Hatcher", machine, 8561);
  size_t before = pool.live();
  LbPeer* peer = create(cluster, machine, host);
  ASSERT_NE(peer, nullptr);
  cluster->peers.remove(peer);
  EXPECT_EQ(lbPeerDestroy(peer), HQ_OK);
  cluster->peers.free(&pool);
  EXPECT_EQ(pool.live(), before);
}

TEST_F(PeerCreateTest, RemakingTheTextsFollowsTheMachinesNewName) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"old-name");
  LbPeer* peer = create(cluster, machine, model().host(u"H1", u"Hatcher", machine, 8561));
  ASSERT_NE(peer, nullptr);
  lbPoolTextFree(&pool, &machine->name);
  ASSERT_EQ(lbPoolTextCopy(&pool, u"new-name", 8, &machine->name), HQ_OK);
  ASSERT_EQ(lbFormatHostQualifiedName(&processor, peer), HQ_OK);
  ASSERT_EQ(lbBuildPeerId(&processor, peer), HQ_OK);
  EXPECT_EQ(textOf(peer->name), u"H1_@new-name");
  EXPECT_EQ(textOf(peer->publishedName), u"H1_@old-name");
  EXPECT_EQ(textOf(peer->peerId), u"Hatcher@new-name:8561");
  EXPECT_EQ(textOf(peer->uri).rfind(u"rux://new-name:8561", 0), 0u);
}

}  // namespace
}  // namespace hq::testing
