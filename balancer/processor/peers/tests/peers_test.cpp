// The peers of a cluster: the peer list with copied texts, the connect refusals, the search for a
// new parent (candidates in name order, the local peer making this hatcher the parent), the join
// of one peer and the disconnect of a lost or replaced peer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"

namespace hq::testing {
namespace {

// A remote peer's LoadBalance reference: only its uses are counted.
struct CountedInterface final : RuxInterface {
  Status addRef(CallCtx*, uint32_t*) override {
    ++uses;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t*) override {
    --uses;
    return HQ_OK;
  }
  std::atomic<int> uses{1};
};

std::u16string text(const LbText& t) { return t.text ? std::u16string(t.text, t.length) : std::u16string(); }

// Cluster "LS1" of three hatchers: "HT1_@alpha" (remote, first in name order), "HT2_@beta" (this
// one) and "HT3_@gamma" (remote).
class PeersTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.state = LB_STATE_RUNNING;
    cluster = model().cluster(u"LS1");
    LbMachine* alpha = model().machine(u"alpha");
    LbMachine* beta = model().machine(u"beta", true);
    LbMachine* gamma = model().machine(u"gamma");
    first = model().peer(cluster, alpha, model().host(u"HT1", u"Hatcher 1", alpha));
    local = model().peer(cluster, beta, model().host(u"HT2", u"Hatcher 2", beta, 0, true), true);
    third = model().peer(cluster, gamma, model().host(u"HT3", u"Hatcher 3", gamma));
    for (LbPeer* peer : {first, third})
      ASSERT_EQ(lbPoolTextCopy(processor.pool, u"rux://unreachable:1", 19, &peer->uri), HQ_OK);
  }

  // The peer as a linked one: its reference held, connected, counted among the active peers.
  void link(LbPeer* peer, CountedInterface* remote) {
    peer->remote = remote;
    peer->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
    cluster->activePeers.add(1);
  }

  LbCluster* cluster = nullptr;
  LbPeer* first = nullptr;
  LbPeer* local = nullptr;
  LbPeer* third = nullptr;
};

TEST_F(PeersTest, TheListNamesTheLocalPeerTheParentThenTheChildrenWithCopiedTexts) {
  struct Case {
    const char* what;
    LbPeer* parent;
    std::u16string expected;  // peer names, "*" after the one marked parent
  } cases[] = {
      {"alone", nullptr, u"HT2_@beta* "},
      {"a child", first, u"HT2_@beta HT1_@alpha* "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster->parentPeer = c.parent;
    LbPeerNode* list = nullptr;
    ASSERT_EQ(lbClusterGetPeerList(cluster, ctx, &list), HQ_OK);
    std::u16string seen;
    for (LbPeerNode* node = list; node; node = node->next) {
      seen += text(node->peerId) + (node->isParent ? u"* " : u" ");
      EXPECT_NE(node->peerId.text, nullptr);
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(text(list->serverName), u"Hatcher 2");
    EXPECT_EQ(text(list->hostName), u"beta");
    EXPECT_NE(list->peerId.text, local->name->text());
    lbPeerNodeDestroy(list);
  }
  cluster->parentPeer = nullptr;
  ASSERT_EQ(cluster->children.append(processor.pool, third), HQ_OK);
  ASSERT_EQ(cluster->children.append(processor.pool, first), HQ_OK);
  LbPeerNode* list = nullptr;
  ASSERT_EQ(lbClusterGetPeerList(cluster, ctx, &list), HQ_OK);
  std::u16string seen;
  for (LbPeerNode* node = list; node; node = node->next) seen += text(node->peerId) + (node->isParent ? u"* " : u" ");
  EXPECT_EQ(seen, u"HT2_@beta* HT3_@gamma HT1_@alpha ");
  lbPeerNodeDestroy(list);

  processor.state = LB_STATE_STOPPING;
  EXPECT_EQ(lbClusterGetPeerList(cluster, ctx, &list), LB_E_STATE_STOPPING);
  EXPECT_EQ(list, nullptr);
}

TEST_F(PeersTest, APeerThatCannotBeConnectedChangesNothing) {
  LbPeer* noAddress = third;
  lbPoolTextFree(processor.pool, &noAddress->uri);
  EXPECT_EQ(lbPeerConnect(local, cluster), LB_E_PEER_LIST_918);
  EXPECT_EQ(lbPeerConnect(noAddress, cluster), LB_E_PEER_LIST_919);
  EXPECT_EQ(lbPeerConnect(first, cluster), LB_E_NO_INTERFACE);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_NO_INTERFACE).size(), 1u);
  EXPECT_EQ(cluster->parentPeer, nullptr);
  EXPECT_EQ(cluster->isParent, 0);
  EXPECT_EQ(first->connState.get(), LB_PEER_NOT_CONNECTED);
}

TEST_F(PeersTest, TheSearchForAParentEndsWithTheLocalPeerWhenNoOtherAnswers) {
  // HT1 does not answer; HT2 is this hatcher, which takes the role, so HT3 is never tried.
  cluster->parentPeer = third;
  EXPECT_EQ(lbClusterDropParent(&processor, ctx, cluster, nullptr), HQ_OK);
  EXPECT_EQ(cluster->parentPeer, nullptr);
  EXPECT_EQ(cluster->isParent, 1);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_NO_INTERFACE).size(), 1u);

  // A paused candidate is skipped; one that cannot be reached is the result.
  cluster->isParent = 0;
  first->availability.add(1);
  EXPECT_EQ(lbClusterDropParent(&processor, ctx, cluster, first), HQ_OK);
  EXPECT_EQ(lbClusterDropParent(&processor, ctx, cluster, third), LB_E_NO_INTERFACE);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_NO_INTERFACE).size(), 2u);
  EXPECT_EQ(cluster->isParent, 0);
}

TEST_F(PeersTest, AJoinOfASettledClusterHasNothingToDo) {
  struct Case {
    const char* what;
    Status expected;
  } cases[] = {
      {"has a parent", LB_E_PEER_BUSY},
      {"is the parent", LB_E_PEER_BUSY},
      {"peer connected", LB_E_PEER_BUSY},
      {"peer negotiating", HQ_OK},
      {"has children", LB_E_PEER_BUSY},
      {"peer unreachable", LB_E_NO_INTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string what = c.what;
    if (what == "has a parent") cluster->parentPeer = third;
    if (what == "is the parent") cluster->isParent = 1;
    if (what == "peer connected") first->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
    if (what == "peer negotiating") cluster->negotiatingPeer = first;
    if (what == "has children") {
      ASSERT_EQ(cluster->children.append(processor.pool, third), HQ_OK);
    }
    EXPECT_EQ(lbClusterJoinPeer(cluster, ctx, first, 1), c.expected);
    cluster->parentPeer = nullptr;
    cluster->isParent = 0;
    first->connState.swap(LB_PEER_CONNECTED, LB_PEER_NOT_CONNECTED);
    cluster->negotiatingPeer = nullptr;
    cluster->children.free(processor.pool);
  }
  EXPECT_EQ(cluster->joinDone.get(), 0);
  // The local peer of a later pass takes the role.
  EXPECT_EQ(lbClusterJoinPeer(cluster, ctx, local, 0), LB_E_PEER_BUSY);
  EXPECT_EQ(cluster->isParent, 1);
}

TEST_F(PeersTest, ALostChildLeavesTheTotalsAndAsksForAHealthCheck) {
  LbServer* server = model().server(cluster, u"S1", third->host());
  LbEndpoint* endpoint = model().endpoint(server, u"E1", LB_ENDPOINT_MULTIBRIDGE, 5001);
  LbConnInst* instance = model().instance(endpoint, third, LB_INST_RUNNING);
  instance->currentClients = 2;
  cluster->connectedClients.add(3);
  cluster->runningServers.add(1);
  CountedInterface remote;
  link(third, &remote);
  ASSERT_EQ(cluster->children.append(processor.pool, first), HQ_OK);
  ASSERT_EQ(cluster->children.append(processor.pool, third), HQ_OK);

  EXPECT_EQ(lbPeerDisconnect(third, nullptr), HQ_OK);
  EXPECT_EQ(remote.uses.load(), 0);
  EXPECT_EQ(third->remote, nullptr);
  EXPECT_EQ(third->connState.get(), LB_PEER_NOT_CONNECTED);
  EXPECT_EQ(instance->state, uint32_t(LB_INST_REMOTE));
  EXPECT_EQ(cluster->connectedClients.get(), 1);
  EXPECT_EQ(cluster->runningServers.get(), 0);
  EXPECT_EQ(cluster->activePeers.get(), 0);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);
  ASSERT_EQ(cluster->children.count, 1);
  EXPECT_EQ(cluster->children[0], first);

  // Lost again (never back): no count moves, not even below 0.
  EXPECT_EQ(lbPeerDisconnect(third, nullptr), HQ_OK);
  EXPECT_EQ(cluster->activePeers.get(), 0);
  EXPECT_EQ(cluster->connectedClients.get(), 1);
}

// A child that said it leaves (NEWPARENT without a name) is let go by the queued disconnect: its
// reference, its ActivePeers unit and its place among the children.
TEST_F(PeersTest, AChildThatSaidItLeavesIsLetGoByItsQueuedDisconnect) {
  CountedInterface remote;
  link(third, &remote);
  ASSERT_EQ(cluster->children.append(processor.pool, third), HQ_OK);
  third->connState.swap(LB_PEER_CONNECTED, LB_PEER_LEAVING);

  EXPECT_EQ(lbPeerDisconnect(third, nullptr), HQ_OK);
  EXPECT_EQ(remote.uses.load(), 0);
  EXPECT_EQ(third->remote, nullptr);
  EXPECT_EQ(third->connState.get(), LB_PEER_NOT_CONNECTED);
  EXPECT_EQ(cluster->activePeers.get(), 0);
  EXPECT_EQ(cluster->children.count, 0);
}

TEST_F(PeersTest, ALostParentIsReplacedByTheFirstCandidateThatAnswers) {
  CountedInterface remote;
  link(third, &remote);
  cluster->parentPeer = third;
  EXPECT_EQ(lbPeerDisconnect(third, nullptr), HQ_OK);
  EXPECT_EQ(remote.uses.load(), 0);
  EXPECT_EQ(cluster->parentPeer, nullptr);
  EXPECT_EQ(cluster->isParent, 1);  // HT1 did not answer, HT2 is this hatcher
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);

  // The local peer let go for a successor hands the role on, and keeps it when the successor
  // cannot be joined.
  EXPECT_EQ(lbPeerDisconnect(local, first), LB_E_NO_INTERFACE);
  EXPECT_EQ(cluster->isParent, 1);

  // A peer that was never connected, given a successor, still hands the search on.
  cluster->isParent = 0;
  cluster->healthCheckRequest.swap(1, 0);
  EXPECT_EQ(lbPeerDisconnect(first, local), HQ_OK);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);
  EXPECT_EQ(cluster->activePeers.get(), 0);
}

// A child sent on to a peer that does not answer is left without a parent: it asks for the health
// check, or it would stay a parent of its own that nobody merges.
TEST_F(PeersTest, AParentLetGoForASuccessorThatCannotBeJoinedAsksForAHealthCheck) {
  CountedInterface remote;
  link(third, &remote);
  cluster->parentPeer = third;
  EXPECT_EQ(lbPeerDisconnect(third, first), LB_E_NO_INTERFACE);
  EXPECT_EQ(cluster->parentPeer, nullptr);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);
}

// A peer's call runs on a request thread, which is no task of the kernel: when it hands the parent
// role here, the search for a new parent takes the cluster lock the disconnect already holds.
TEST_F(PeersTest, AParentIsLetGoForThisHatcherFromAThreadThatIsNoTask) {
  CountedInterface remote;
  link(third, &remote);
  cluster->parentPeer = third;
  Status status = HQ_E_INVALID_ARG;
  std::thread([&] { status = lbPeerDisconnect(third, local); }).join();
  EXPECT_EQ(status, HQ_OK);
  EXPECT_EQ(cluster->parentPeer, nullptr);
  EXPECT_EQ(remote.uses.load(), 0);
  EXPECT_EQ(cluster->lockOwner.load(), nullptr);
}

// A start whose other hatchers are all down does not wait its whole minute: the last failed
// join completes the set and posts "ConnReady".
TEST_F(PeersTest, JoinsThatAllFailSettleTheClusterOnceEveryPeerWasTried) {
  WorkCompletion done;
  done.complete = [](WorkCompletion*) -> Status { return HQ_OK; };
  processor.startStamp = 7;
  int posted = 0;
  for (LbPeer* peer : {first, third}) {
    EXPECT_FALSE(cluster->connReady->isPosted());
    auto* item = lbPoolNew<LbWorkItem>(processor.pool);
    item->kind = LB_WORK_JOIN;
    item->cluster = cluster;
    item->peer = peer;
    item->firstPass = 1;
    item->stamp = 7;
    lbPuddleWork(&processor, item, nullptr, &done);
    posted += cluster->connReady->isPosted() ? 1 : 0;
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(cluster->joinFailures.get(), 2);
  EXPECT_EQ(cluster->joinDone.get(), 1);
  EXPECT_EQ(cluster->parentPeer, nullptr);
}

TEST_F(PeersTest, TheClustersOfACallingPeerAreFoundByItsNameWithoutCase) {
  LbCluster* other = model().cluster(u"LS2");
  LbMachine* delta = model().machine(u"delta");
  model().peer(other, delta, model().host(u"HT9", u"Hatcher 9", delta));
  LbCluster** found = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(lbProcessorFindPeerClusters(&processor, u"ht3_@GAMMA", 10, &found, &count), HQ_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(found[0], cluster);
  processor.pool->hqPoolFree(found);
  ASSERT_EQ(lbProcessorFindPeerClusters(&processor, u"nobody", 6, &found, &count), HQ_OK);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lbClusterFindPeer(cluster, u"HT1_@ALPHA", 10), first);
  EXPECT_EQ(lbClusterFindPeer(cluster, u"HT1", 3), nullptr);
}

}  // namespace
}  // namespace hq::testing
