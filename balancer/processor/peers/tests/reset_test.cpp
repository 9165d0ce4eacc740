// The parent reset: the target it chooses, the messages it sends (opcode 20 from a child, opcode
// 14 from the parent), the "PeerReset" answer it leaves for waiting negotiations, and its mark
// in parentCallState taken off exactly once. Remote peers are fakes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/tests/health_test_doubles.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/host_event.h"

namespace hq::testing {
namespace {

// Each test builds its own peer list on cluster LS1 through peer(), then gives the roles: child()
// adds to the parent's children, and setting parentPeer makes the local peer a child.
class ResetTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    processor.sessionFactory = &dial;
    dial.wrap(ctx);
    processor.state = LB_STATE_RUNNING;
    cluster = model().cluster(u"LS1");
    server = model().server(cluster, u"SV1");
    endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 9001);
  }
  void TearDown() override {
    // The names and remote references go back before the base fixture is taken down; the fakes are
    // members, so they are still alive when the references to them are released.
    for (RuxString* string : names) ctx->ctxOps->freeString(ctx, 1, string);
    for (LbPeer* peer : cluster->peers)
      if (peer->remote) peer->remote->release(ctx, nullptr);
    cluster->parentPeer = nullptr;
    LbModelTest::TearDown();
  }

  // A peer on its own machine with its instance of the server; a remote one has joined (a
  // LoadBalance reference to a fake).
  LbPeer* peer(std::u16string name, bool local = false) {
    LbMachine* machine = model().machine(name);
    LbHost* host = model().host(u"HT" + name, u"Hatcher " + name, machine, 8561, local);
    LbPeer* made = model().peer(cluster, machine, host, local);
    model().instance(endpoint, made, local ? LB_INST_IDLE : LB_INST_REMOTE);
    if (local) return made;
    // Only remote peers get a fake, so fake(i) counts remote peers in the order they were made:
    // with a local and c remote, fake(0) belongs to c.
    hatchers.push_back(std::make_unique<FakeHatcher>());
    std::u16string uri = u"rux://" + name;
    lbPoolTextCopy(&pool, uri.data(), uri.size(), &made->uri);
    // The map keeps a raw pointer; growing the vector moves the unique_ptr but not the fake it
    // owns. A fresh dial of the uri and the reference in made->remote thus reach the same fake,
    // unless a test replaces the map entry.
    dial.hatchers[uri] = hatchers.back().get();
    made->remote = new FakeRemote(hatchers.back().get(), kLbLoadBalanceV2);
    made->remoteVersion = 2;
    made->connState.init(LB_PEER_CONNECTED);
    return made;
  }
  FakeHatcher& fake(size_t i) { return *hatchers[i]; }
  void child(LbPeer* peer) { cluster->children.append(&pool, peer); }
  // The string is kept in names, so a test can pass it inline and TearDown frees it.
  RuxString* named(std::u16string_view text) { return names.emplace_back(model().string(text)); }

  static bool says(const std::u16string& message, std::u16string_view part) {
    return message.find(part) != std::u16string::npos;
  }
  static std::u16string text(const RuxString* string) {
    return std::u16string(string->text(), string->units());
  }
  // A failed read is a test failure of its own, so the initial 0 can't pass for a posted 0.
  uint32_t posted() {
    uint32_t code = 0;
    EXPECT_EQ(cluster->peerReset->hqEventGetCode(&code), HQ_OK);
    return code;
  }
  bool logged(std::u16string_view part) {
    for (const LogRecord& record : runtimeLogger.records)
      if (record.text.find(part) != std::u16string::npos) return true;
    return false;
  }

  DialContexts dial{contexts};
  std::vector<std::unique_ptr<FakeHatcher>> hatchers;
  std::vector<RuxString*> names;
  LbCluster* cluster = nullptr;
  LbServer* server = nullptr;
  LbEndpoint* endpoint = nullptr;
};

// No parentPeer is set, so the local peer acts as the parent. It is also the target, so no role
// changes and child c gets no message, yet the event must still be posted.
TEST_F(ResetTest, AParentFirstInOrderKeepsTheRoleAndReleasesTheWaiters) {
  LbPeer* local = peer(u"a", true);
  child(peer(u"c"));
  EXPECT_EQ(lbClusterReset(cluster, ctx, nullptr), HQ_OK);
  EXPECT_EQ(cluster->resetTarget, local);
  EXPECT_EQ(posted(), 0u);
  EXPECT_TRUE(fake(0).sent().empty());
  EXPECT_EQ(cluster->parentCallState.get(), 0);
  EXPECT_TRUE(logged(u"Entering reset for cluster LS1"));
  EXPECT_TRUE(logged(u"Leaving reset for cluster LS1"));
}

TEST_F(ResetTest, AnUnknownNameIsRefusedAndReleasesTheWaitersWithoutATarget) {
  peer(u"a", true);
  child(peer(u"c"));
  // No peer z exists. The refusal must still post to peerReset, or negotiations waiting on it
  // would stay blocked.
  EXPECT_EQ(lbClusterReset(cluster, ctx, named(u"HTz_@z")), HQ_E_INVALID_ARG);
  EXPECT_EQ(cluster->resetTarget, nullptr);
  EXPECT_EQ(posted(), 0u);
  EXPECT_EQ(cluster->parentCallState.get(), 0);
}

TEST_F(ResetTest, TheFirstChildInOrderIsToldFirstAndTheOtherChildrenAfterIt) {
  LbPeer* first = peer(u"a");
  peer(u"b", true);
  LbPeer* other = peer(u"c");
  child(first);
  child(other);
  lbClusterReset(cluster, ctx, nullptr);
  EXPECT_EQ(cluster->resetTarget, first);
  EXPECT_EQ(posted(), 0u);
  std::u16string naming = u"<NewParent>" + text(first->name) + u"</NewParent>";
  // Indexes 0 and 1 are a and c, since the local b has no fake. Both must be given the name of the
  // new parent, which for a is its own; only the first message of each is looked at.
  for (size_t i : {0u, 1u}) {
    std::vector<std::u16string> sent = fake(i).sent();
    ASSERT_FALSE(sent.empty()) << i;
    EXPECT_TRUE(says(sent[0], u"<Opcode>14</Opcode>")) << i;
    EXPECT_TRUE(says(sent[0], naming)) << i;
  }
  EXPECT_EQ(cluster->parentCallState.get(), 0);
}

// The target lets this hatcher go as its parent at once, which ends the connection its link as a
// child rides on: the message reaches it on a connection of its own, whose answer survives that.
TEST_F(ResetTest, TheTargetIsToldOnAConnectionOfItsOwn) {
  LbPeer* target = peer(u"a");
  peer(u"b", true);
  child(target);
  FakeHatcher& bound = *hatchers.emplace_back(std::make_unique<FakeHatcher>());
  // From here a new dial of a's uri reaches bound, while target->remote still leads to fake(0).
  // The empty fake(0) below shows that the existing link was not used.
  dial.hatchers[u"rux://a"] = &bound;
  lbClusterReset(cluster, ctx, nullptr);
  EXPECT_EQ(cluster->resetTarget, target);
  EXPECT_TRUE(fake(0).sent().empty());
  std::vector<std::u16string> sent = bound.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(says(sent[0], u"<Opcode>14</Opcode>"));
  EXPECT_TRUE(says(sent[0], u"<NewParent>" + text(target->name) + u"</NewParent>"));
  EXPECT_EQ(cluster->parentCallState.get(), 0);
}

TEST_F(ResetTest, AChildAsksItsParent) {
  peer(u"b", true);
  LbPeer* parent = peer(u"a");
  cluster->parentPeer = parent;
  // There is no peer c here: the child passes the name on as given and returns the parent's
  // answer, without looking it up among its own peers.
  EXPECT_EQ(lbClusterReset(cluster, ctx, named(u"HTc_@c")), HQ_OK);
  std::vector<std::u16string> sent = fake(0).sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(says(sent[0], u"<Opcode>20</Opcode>"));
  EXPECT_TRUE(says(sent[0], u"<NewParent>HTc_@c</NewParent>"));
  // This line is logged by the reset a parent carries out, so its absence shows the child only
  // asked.
  EXPECT_FALSE(logged(u"Entering reset"));
}

TEST_F(ResetTest, AChildWhoseParentAnswersButRefusesStopsAfterFiveTries) {
  peer(u"b", true);
  LbPeer* parent = peer(u"a");
  cluster->parentPeer = parent;
  // The fake still receives and records each message but answers it with this failure, so the size
  // of sent() is the number of tries.
  fake(0).messageStatus = HQ_E_PEER_CALL_FAILED;
  EXPECT_NE(lbClusterReset(cluster, ctx, nullptr), HQ_OK);
  EXPECT_EQ(fake(0).sent().size(), 5u);
  // A parent that answers, even with a refusal, is not given up as lost.
  EXPECT_EQ(cluster->parentPeer, parent);
  EXPECT_EQ(cluster->parentCallState.get(), 0);
}

}  // namespace
}  // namespace hq::testing
