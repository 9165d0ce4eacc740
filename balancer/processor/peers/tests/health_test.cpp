// The cluster health check: which peer it finds best placed to be the parent, when it is done,
// how it treats peers that are children, silent or failing, and that it binds with no cluster lock
// held. The other hatchers are fakes reached through bindUri.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_health_count.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/tests/health_test_doubles.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hq/host_lock.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

// The descriptor index of the method named `name` in the interface row `row` of a class.
int descriptorIndex(const RuxClassDesc& desc, size_t row, std::string_view name) {
  for (const RuxEntryDesc& entry : desc.interfaces[row].entries)
    if (entry.slot < desc.methods.size() && desc.methods[entry.slot].traceName == name)
      return entry.index;
  return -1;
}

size_t rowOf(const RuxClassDesc& desc, const RuxUuid& iid) {
  for (size_t row = 0; row < desc.interfaces.size(); ++row)
    if (desc.interfaces[row].iid == iid) return row;
  return desc.interfaces.size();
}

TEST(HealthCallsTest, MethodIndexesAreTheDescriptions) {
  size_t info = rowOf(kServerHatcherClass, kLbServerInformationIid);
  ASSERT_LT(info, kServerHatcherClass.interfaces.size());
  EXPECT_EQ(descriptorIndex(kServerHatcherClass, info, "UseCategory"),
            LB_SERVER_INFORMATION_USE_CATEGORY);
  EXPECT_EQ(descriptorIndex(kFilteredListClass, 0, "GetAttribute"), LB_FILTERED_LIST_GET_ATTRIBUTE);
}

class HealthTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.sessionFactory = &dial;
    cluster = model().cluster(u"LS1");
    cluster->healthCheckRequest.init(1);
  }
  void TearDown() override {
    for (LbPeer* peer : cluster->peers)
      if (peer->remote) peer->remote->release(ctx, nullptr);
    for (auto& hatcher : hatchers) EXPECT_EQ(hatcher->uses.load(), 0);
    LbModelTest::TearDown();
  }

  // A peer on its own machine; a remote one is reached at "rux://<name>" through a fake.
  LbPeer* peer(std::u16string name, bool local = false) {
    LbMachine* machine = model().machine(name);
    LbHost* host = model().host(u"HT" + name, u"Hatcher " + name, machine, 8561, local);
    LbPeer* made = model().peer(cluster, machine, host, local);
    if (local) return made;
    std::u16string uri = u"rux://" + name;
    lbPoolTextCopy(&pool, uri.data(), uri.size(), &made->uri);
    hatchers.push_back(std::make_unique<FakeHatcher>());
    dial.hatchers[uri] = hatchers.back().get();
    return made;
  }
  FakeHatcher& fake(const LbPeer* peer) {
    return *dial.hatchers.at(std::u16string(peer->uri.text, peer->uri.length));
  }
  void child(LbPeer* peer) { cluster->children.append(&pool, peer); }

  Status check(uint64_t* waitMs) { return lbClusterCheckHealth(&processor, cluster, waitMs); }

  DialContexts dial{contexts};
  std::vector<std::unique_ptr<FakeHatcher>> hatchers;
  LbCluster* cluster = nullptr;
};

TEST_F(HealthTest, NothingToCheckClearsTheRequest) {
  LbPeer* local = peer(u"b", true);
  uint64_t waitMs = 90000;
  EXPECT_EQ(check(&waitMs), HQ_OK);  // one peer
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);

  LbPeer* other = peer(u"c");
  child(other);
  cluster->healthCheckRequest.init(1);
  EXPECT_EQ(check(&waitMs), HQ_OK);  // every other peer a child
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);

  cluster->children.remove(other);
  cluster->parentPeer = other;
  cluster->healthCheckRequest.init(1);
  EXPECT_EQ(check(&waitMs), HQ_OK);  // a child itself
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);
  EXPECT_EQ(waitMs, 90000u);
  EXPECT_EQ(dial.binds.load(), 0);
  cluster->parentPeer = nullptr;
  (void)local;
}

// Counts are the peers' "ActivePeers" + 1; the local peer's is its child count + 1.
TEST_F(HealthTest, APeerThatHoldsMoreIsMadeTheParentAndATieGoesToTheEarlierPeer) {
  LbPeer* a = peer(u"a");
  peer(u"b", true);
  LbPeer* c = peer(u"c");
  uint64_t waitMs = 90000;
  check(&waitMs);  // a ties with the local peer and comes first
  EXPECT_TRUE(fake(a).queried(kLbLoadBalanceV1));
  EXPECT_FALSE(fake(c).queried(kLbLoadBalanceV1));
  // The negotiation with it succeeded: it is the parent, and the check is done.
  EXPECT_EQ(cluster->parentPeer, a);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);
}

TEST_F(HealthTest, ATieWithALaterPeerKeepsTheLocalPeerAndMoreWins) {
  peer(u"b", true);
  LbPeer* c = peer(u"c");
  LbPeer* d = peer(u"d");
  fake(d).activePeers = 1;  // count 2
  uint64_t waitMs = 90000;
  check(&waitMs);
  EXPECT_FALSE(fake(c).queried(kLbLoadBalanceV1));
  EXPECT_TRUE(fake(d).queried(kLbLoadBalanceV1));
}

// Six peers, two of them children: the local count is 3.
class SixPeersTest : public HealthTest {
 protected:
  void SetUp() override {
    HealthTest::SetUp();
    a = peer(u"a");
    local = peer(u"b", true);
    c = peer(u"c");
    d = peer(u"d");
    e = peer(u"e");
    f = peer(u"f");
    child(d);
    child(f);
  }
  LbPeer *a, *local, *c, *d, *e, *f;
};

TEST_F(SixPeersTest, ThePeersThatAreNoChildrenAreAskedForTheirCountWithNoClusterLockHeld) {
  int lockFree = 0;
  dial.onBind = [&] {
    if (cluster->lock->hqLockAcquire(1, 0) != HQ_OK) return;
    ++lockFree;
    cluster->lock->hqLockRelease();
  };
  fake(a).activePeers = 1;
  fake(c).activePeers = 1;
  fake(e).activePeers = 2;
  uint64_t waitMs = 90000;
  EXPECT_EQ(check(&waitMs), HQ_OK);
  EXPECT_EQ(dial.binds.load(), 3);
  EXPECT_EQ(lockFree, 3);
  EXPECT_EQ(fake(a).items, std::vector<std::u16string>{u"LogicalServer.LS1.ActivePeers"});
  EXPECT_TRUE(fake(d).items.empty());
  // The local peer stays best, and 2 children of 6 peers are not a majority: asked again within
  // a minute.
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);
  EXPECT_EQ(waitMs, 60000u);
  for (LbPeer* peer : {a, c, e}) EXPECT_FALSE(fake(peer).queried(kLbLoadBalanceV1));
}

TEST_F(SixPeersTest, ThreeChildrenOfSixAreAMajority) {
  child(e);
  uint64_t waitMs = 90000;
  EXPECT_EQ(check(&waitMs), HQ_OK);
  EXPECT_EQ(cluster->healthCheckRequest.get(), 0);
  EXPECT_EQ(waitMs, 90000u);
}

// The check runs on every walk of the timer while it is not done. A peer that is gone is bound
// again only after a back-off that doubles from 100 ms: checks made one after the other for
// 650 ms bind it at most at 0, 100 and 300 ms, however many there were. Once it answers, it is
// bound on every check again.
TEST_F(HealthTest, APeerThatIsGoneIsBoundAgainAfterADoublingBackOffAndAnAnswerEndsIt) {
  LbPeer* a = peer(u"a");
  peer(u"b", true);
  fake(a).bindStatus = HQ_E_NONE_AVAILABLE;
  uint64_t waitMs = 90000;
  int checks = 0;
  for (const uint64_t end = lbNowMs() + 650; lbNowMs() < end; ++checks) check(&waitMs);
  EXPECT_GE(dial.binds.load(), 1);
  EXPECT_LE(dial.binds.load(), 3) << "in " << checks << " checks";
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1);

  // It answers as a child of another parent: reached, but not taken as the parent.
  fake(a).bindStatus = HQ_OK;
  fake(a).countStatus = LB_FILTERED_LIST_NO_ITEM;
  const int before = dial.binds.load();
  EXPECT_TRUE(eventually([&] {
    check(&waitMs);
    return dial.binds.load() > before;
  }));
  for (int i = 0; i < 3; ++i) check(&waitMs);
  EXPECT_EQ(dial.binds.load(), before + 4);
}

struct Answer {
  const char* what;
  Status bind;
  bool information;
  Status count;
  bool askedOn;  // whether the peer after it is still asked
  Status result;
};

class PeerAnswerTest : public HealthTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(PeerAnswerTest, SkipsOrEndsThePass) {
  const Answer& answer = GetParam();
  LbPeer* a = peer(u"a");
  peer(u"b", true);
  LbPeer* c = peer(u"c");
  fake(a).bindStatus = answer.bind;
  fake(a).offersInformation = answer.information;
  fake(a).countStatus = answer.count;
  uint64_t waitMs = 90000;
  EXPECT_EQ(check(&waitMs), answer.result) << answer.what;
  EXPECT_EQ(fake(c).items.size(), answer.askedOn ? 1u : 0u) << answer.what;
  EXPECT_EQ(cluster->healthCheckRequest.get(), 1) << answer.what;
  EXPECT_EQ(waitMs, 60000u) << answer.what;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PeerAnswerTest,
    ::testing::Values(Answer{"no item: a child", HQ_OK, true, LB_FILTERED_LIST_NO_ITEM, true, HQ_OK},
                      Answer{"time-out", HQ_OK, true, HQ_E_CLIENT_TIMEOUT, true, HQ_OK},
                      Answer{"refused", HQ_E_NONE_AVAILABLE, true, HQ_OK, true, HQ_OK},
                      Answer{"no ServerInformation", HQ_OK, false, HQ_OK, true, HQ_OK},
                      Answer{"other failure", HQ_OK, true, HQ_E_PEER_CALL_FAILED, false,
                             HQ_E_PEER_CALL_FAILED}));

}  // namespace
}  // namespace hq::testing
