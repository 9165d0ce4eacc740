// The negotiation of a cluster's star from both ends, with another hatcher's LoadBalance played
// by a remote reference: the parent's answers to AddLoadBalancer as a table of its state, the
// link of children (order, no double link, version upgrade), the conflict rule, and the child's
// handling of the parent's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/lifecycle/lb_admin_events.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/tests/negotiation_support.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/host_event.h"

namespace hq::testing {
namespace {

// Three hatchers of one cluster: A (this one), B and C, each on a machine of its own.
struct Star {
  LbCluster* cluster;
  LbPeer* a;
  LbPeer* b;
  LbPeer* c;
};

// How AddLoadBalancer answered: its status and, for a redirect, the name it sends the caller to.
struct NegotiationAnswer {
  Status status;
  std::optional<std::u16string> redirect;
  bool operator==(const NegotiationAnswer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NegotiationAnswer& answer) {
  out << std::hex << "0x" << answer.status;
  if (answer.redirect) out << " to \"" << std::string(answer.redirect->begin(), answer.redirect->end()) << '"';
  return out;
}

class NegotiationTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    component.classObject = &events;
    processor.adminObject = &component;
    processor.state = LB_STATE_RUNNING;
    alpha = model().machine(u"alpha", true);
    beta = model().machine(u"beta");
    gamma = model().machine(u"gamma");
    hostA = model().host(u"HTA", u"Hatcher A", alpha, 5001, true);
    hostB = model().host(u"HTB", u"Hatcher B", beta, 5002);
    hostC = model().host(u"HTC", u"Hatcher C", gamma, 5003);
  }

  Star star(std::u16string_view id) {
    Star s{};
    s.cluster = model().cluster(id);
    s.cluster->joinDone.add(1);
    lbPoolTextCopy(&pool, u"hqpeer", 6, &s.cluster->userId);
    s.cluster->peerSink = &sinkEvents;
    s.a = model().peer(s.cluster, alpha, hostA, true);
    s.b = model().peer(s.cluster, beta, hostB);
    s.c = model().peer(s.cluster, gamma, hostC);
    for (LbPeer* peer : {s.a, s.b, s.c}) peer->publishedName = model().string(view(peer->name));
    return s;
  }

  // Peers of the tests are named again only through this: the builder frees the last name.
  void publish(LbPeer* peer, std::u16string_view name) {
    ctx->ctxOps->freeString(ctx, 1, peer->publishedName);
    peer->publishedName = model().string(name);
  }

  static std::u16string_view view(const RuxString* text) { return {text->text(), text->units()}; }

  // AddLoadBalancer_2 of the caller for the cluster, on a fresh context of the fixture's session.
  NegotiationAnswer join(const Star& s, RemotePeer* caller, std::u16string_view clusterId = {}) {
    CallCtx call = *ctx;
    RuxString* id = model().string(clusterId.empty() ? view(s.cluster->id) : clusterId);
    Status status = lbProcessorAddLoadBalancer(&processor, &call, id, caller);
    ctx->ctxOps->freeString(ctx, 1, id);
    if (status != 0xFFFFFFFFu) return {status, std::nullopt};
    EXPECT_EQ(std::memcmp(call.exceptionRecord, kRuxProcessShutdownException.bytes, 16), 0);
    return {status, std::u16string(reinterpret_cast<const char16_t*>(call.exceptionText))};
  }

  // What the builder leaves to the code under test: the references and subscriptions of peers.
  void TearDown() override {
    for (LbCluster* cluster : processor.clusters) {
      for (LbPeer* peer : cluster->peers) {
        lbClusterUnregisterAdminHandler(peer);
        if (peer->remote) peer->remote->release(ctx, nullptr);
        peer->remote = nullptr;
      }
    }
    LbModelTest::TearDown();
  }

  EventSource events;
  CompRef component{};
  PeerEvents sinkEvents;
  LbMachine *alpha = nullptr, *beta = nullptr, *gamma = nullptr;
  LbHost *hostA = nullptr, *hostB = nullptr, *hostC = nullptr;
  // B's references by version: its own hatcher answers v1 and v2, the old one v0 only.
  RemotePeer bV2{kLbLoadBalanceV2, u"HTB_@beta"};
  RemotePeer bV1{kLbLoadBalanceV1, u"HTB_@beta"};
  RemotePeer bOld{kLbLoadBalanceV0, u"HTB_@beta"};
  RemotePeer cV2{kLbLoadBalanceV2, u"HTC_@gamma"};
  RemotePeer dV2{kLbLoadBalanceV2, u"HTD_@delta"};
  RemotePeer stranger{kLbLoadBalanceV0, u"HTX_@delta"};
};

constexpr Status kRedirect = 0xFFFFFFFFu;

TEST_F(NegotiationTest, TheParentAnswersByItsState) {
  bV1.newer = {{kLbLoadBalanceV2, &bV2}};
  struct Case {
    const char* what;
    std::function<void(Star&)> arrange;
    NegotiationAnswer answer;
    bool linked;
  };
  const Case cases[] = {
      {"a hatcher that joins none of its own peers takes the caller", [](Star&) {},
       {HQ_OK, std::nullopt}, true},
      {"before its own join is done the caller is to be the parent",
       [](Star& s) { s.cluster->joinDone.add(-1); }, {kRedirect, u""}, false},
      {"while it asks its own parent, the caller goes there",
       [this](Star& s) {
         ASSERT_EQ(lbClusterSetParent(s.cluster, ctx, s.c, &cV2), HQ_OK);
         cV2.uses.fetch_add(1);
         s.cluster->parentCallState.add(LB_CALL_STATE_OUTBOUND);
       },
       {kRedirect, u"HTC_@gamma"}, false},
      {"while it asks with no parent, the caller is to be the parent",
       [](Star& s) { s.cluster->parentCallState.add(LB_CALL_STATE_OUTBOUND); },
       {kRedirect, u""}, false},
      {"a child sends the caller to its parent",
       [this](Star& s) {
         cV2.uses.fetch_add(1);
         ASSERT_EQ(lbClusterSetParent(s.cluster, ctx, s.c, &cV2), HQ_OK);
       },
       {kRedirect, u"HTC_@gamma"}, false},
      {"a child of the caller whose name sorts first keeps the parent role and takes the caller",
       [this](Star& s) {
         bV2.uses.fetch_add(1);
         ASSERT_EQ(lbClusterSetParent(s.cluster, ctx, s.b, &bV2), HQ_OK);
       },
       {HQ_OK, std::nullopt}, true},
      {"a child of the caller whose name sorts last tells the caller to be the parent",
       [this](Star& s) {
         publish(s.a, u"ZZZ_@alpha");
         bV2.uses.fetch_add(1);
         ASSERT_EQ(lbClusterSetParent(s.cluster, ctx, s.b, &bV2), HQ_OK);
       },
       {kRedirect, u"HTB_@beta"}, false},
      {"a reset toward another peer sends the caller there",
       [](Star& s) {
         s.cluster->parentCallState.add(LB_CALL_STATE_RESET);
         s.cluster->resetTarget = s.c;
         s.cluster->peerReset->hqEventPost(0);
       },
       {kRedirect, u"HTC_@gamma"}, false},
      {"a reset toward this hatcher takes the caller",
       [](Star& s) {
         s.cluster->parentCallState.add(LB_CALL_STATE_RESET);
         s.cluster->resetTarget = s.a;
         s.cluster->peerReset->hqEventPost(0);
       },
       {HQ_OK, std::nullopt}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    Star s = star(u"LS" + std::u16string(1, char16_t(u'A' + n++)));
    c.arrange(s);
    sinkEvents.connects.clear();
    EXPECT_EQ(join(s, &bV1), c.answer) << c.what;
    const bool linked = s.cluster->children.count == 1 && s.cluster->children[0] == s.b;
    EXPECT_EQ(linked, c.linked) << c.what;
    if (!c.linked) continue;
    EXPECT_EQ(s.cluster->activePeers.get(), 1) << c.what;
    EXPECT_EQ(s.b->remote, &bV2) << c.what;
    EXPECT_EQ(s.b->remoteVersion, 2u) << c.what;
    ASSERT_EQ(sinkEvents.connects.size(), 1u) << c.what;
    EXPECT_EQ(sinkEvents.connects[0], std::make_pair(std::u16string(u"HTB_@beta"), uint8_t(0))) << c.what;
  }
}

// A peer's AddLoadBalancer does not wait for the cluster lock to look at the parent link, which a
// health check or a reset changes under it meanwhile: the caller is sent to the parent of the
// moment or linked, and (under ThreadSanitizer) the two threads do not race.
TEST_F(NegotiationTest, ACallerMeetsTheParentLinkAsItChanges) {
  Star s = star(u"LS1");
  std::atomic<bool> done{false};
  std::thread changer([&] {
    while (!done.load()) {
      LbClusterLockHold hold(s.cluster, true);
      s.cluster->parentPeer = s.cluster->parentPeer ? nullptr : s.c;
    }
  });
  for (int i = 0; i < 200; ++i) {
    const NegotiationAnswer answer = join(s, &bV2);
    EXPECT_TRUE(answer == (NegotiationAnswer{HQ_OK, std::nullopt}) ||
                answer == (NegotiationAnswer{kRedirect, u"HTC_@gamma"}))
        << answer;
  }
  done.store(true);
  changer.join();
}

TEST_F(NegotiationTest, UnknownClustersAndStrangersAreRefused) {
  Star s = star(u"LS1");
  EXPECT_EQ(join(s, &bV1, u"LS9"), (NegotiationAnswer{HQ_E_INVALID_ARG, std::nullopt}));
  // The old form finds the caller's clusters by its name: a stranger is in none.
  CallCtx call = *ctx;
  EXPECT_EQ(lbProcessorAddLoadBalancer(&processor, &call, nullptr, &stranger), SHTC_E_PEER_NOT_AUTHORIZED);
  EXPECT_EQ(s.cluster->children.count, 0);
  EXPECT_EQ(s.cluster->activePeers.get(), 0);
}

TEST_F(NegotiationTest, AStoppedProcessorLinksNobody) {
  Star s = star(u"LS1");
  processor.state = LB_STATE_STOPPING;
  EXPECT_EQ(join(s, &bV1), (NegotiationAnswer{LB_E_STATE_STOPPING, std::nullopt}));
  EXPECT_EQ(s.cluster->children.count, 0);
}

TEST_F(NegotiationTest, ChildrenKeepNameOrderAndAreLinkedOnce) {
  Star s = star(u"LS1");
  LbMachine* delta = model().machine(u"delta");
  LbPeer* d = model().peer(s.cluster, delta, model().host(u"HTD", u"Hatcher D", delta, 5004));
  for (auto [peer, reference] : {std::pair{d, &dV2}, {s.b, &bV2}, {s.c, &cV2}, {s.b, &bV2}}) {
    reference->uses.fetch_add(1);  // the use the link takes
    ASSERT_EQ(lbClusterLinkPeer(s.cluster, ctx, peer, reference, 1), HQ_OK);
  }
  ASSERT_EQ(s.cluster->children.count, 3);
  EXPECT_EQ(s.cluster->children[0], s.b);
  EXPECT_EQ(s.cluster->children[1], s.c);
  EXPECT_EQ(s.cluster->children[2], d);
  EXPECT_EQ(s.cluster->activePeers.get(), 3);
  EXPECT_EQ(bV2.uses.load(), 1);  // the second link let go of the first one's use
  EXPECT_EQ(s.b->connState.get(), LB_PEER_CONNECTED);
}

TEST_F(NegotiationTest, ALinkMovesToTheNewestVersionTheChildOffers) {
  Star s = star(u"LS1");
  bOld.newer = {{kLbLoadBalanceV1, &bV1}};
  bV1.newer = {{kLbLoadBalanceV2, &bV2}};
  bOld.uses.fetch_add(1);
  ASSERT_EQ(lbClusterLinkPeer(s.cluster, ctx, s.b, &bOld, 1), HQ_OK);
  EXPECT_EQ(s.b->remote, &bV2);
  EXPECT_EQ(s.b->remoteVersion, 2u);
  EXPECT_EQ(bOld.uses.load() + bV1.uses.load(), 0);

  RemotePeer cOld{kLbLoadBalanceV0, u"HTC_@gamma"};
  cOld.uses.fetch_add(1);
  ASSERT_EQ(lbClusterLinkPeer(s.cluster, ctx, s.c, &cOld, 1), HQ_OK);
  EXPECT_EQ(s.c->remote, &cOld);
  EXPECT_EQ(s.c->remoteVersion, 0u);
  s.c->remote->release(ctx, nullptr);
  s.c->remote = nullptr;
}

// The leave notice is written on an instance of this hatcher's own: written on the cluster's first
// instance, which an old peer owns, it took that peer's old form, and no child was told.
TEST_F(NegotiationTest, ALeavingParentTellsItsChildrenInTheFormTheyRead) {
  Star s = star(u"LS1");
  LbServer* server = model().server(s.cluster, u"S1");
  LbEndpoint* endpoint = model().endpoint(server, u"E1", LB_ENDPOINT_BRIDGE, 6001);
  model().instance(endpoint, s.b, LB_INST_REMOTE);
  model().instance(endpoint, s.a);
  for (auto [peer, reference] : {std::pair{s.b, &bOld}, {s.c, &cV2}}) {
    reference->uses.fetch_add(1);
    ASSERT_EQ(lbClusterLinkPeer(s.cluster, ctx, peer, reference, 1), HQ_OK);
  }

  EXPECT_EQ(lbClusterLeave(s.cluster, ctx), HQ_OK);
  ASSERT_EQ(cV2.messages.size(), 1u);
  EXPECT_NE(cV2.messages[0].find(u"<PeerID>HTA_@alpha</PeerID>"), std::u16string::npos);
  EXPECT_NE(cV2.messages[0].find(u"<Opcode>14</Opcode>"), std::u16string::npos);
  EXPECT_TRUE(bOld.messages.empty());  // an old peer cannot read a leave notice
  EXPECT_EQ(s.cluster->children.count, 0);
}

TEST_F(NegotiationTest, TheLowerPublishedNameKeepsTheParentRole) {
  struct Case {
    std::u16string local, parent;
    bool parentKept;
  };
  const Case cases[] = {
      {u"A_@x", u"B_@x", false},
      {u"B_@x", u"A_@x", true},
      {u"a_@x", u"B_@x", true},  // with regard to case: 'a' sorts after 'B'
      {u"A_@x", u"A_@x", true},
      {u"A_@x", u"A_@xy", true},  // a prefix of the parent's name
      {u"A_@xy", u"A_@x", true},  // the parent's name ends first
  };
  int n = 0;
  for (const Case& c : cases) {
    Star s = star(u"LS" + std::u16string(1, char16_t(u'A' + n++)));
    publish(s.a, c.local);
    publish(s.b, c.parent);
    bV2.uses.fetch_add(1);
    ASSERT_EQ(lbClusterSetParent(s.cluster, ctx, s.b, &bV2), HQ_OK);
    lbClusterResolveConflict(s.cluster);
    EXPECT_EQ(s.cluster->parentPeer == s.b, c.parentKept)
        << std::string(c.local.begin(), c.local.end()) << " / " << std::string(c.parent.begin(), c.parent.end());
  }
}

TEST_F(NegotiationTest, TheChildFollowsItsParentsAnswer) {
  struct Case {
    const char* what;
    void (*answer)(RemotePeer*);
    bool childOfB;
    bool bKeepsReference;
  };
  const Case cases[] = {
      {"accepted", [](RemotePeer*) {}, true, true},
      {"to be the parent itself", [](RemotePeer* b) { b->redirectTo(u""); }, false, false},
      {"to a peer nobody knows", [](RemotePeer* b) { b->redirectTo(u"HTQ_@nowhere"); }, false, false},
      {"to this hatcher, whose name sorts first", [](RemotePeer* b) { b->redirectTo(u"HTA_@alpha"); }, false,
       false},
      {"an error of the call", [](RemotePeer* b) { b->joinAnswer = HQ_E_CLIENT_TIMEOUT; }, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    Star s = star(u"LS" + std::u16string(1, char16_t(u'A' + n++)));
    RemotePeer b{kLbLoadBalanceV2, u"HTB_@beta"};
    c.answer(&b);
    b.uses.fetch_add(1);
    ASSERT_EQ(lbClusterSetParent(s.cluster, ctx, s.b, &b), HQ_OK) << c.what;
    sinkEvents.connects.clear();
    lbClusterNegotiate(&processor, s.cluster);
    EXPECT_EQ(b.joins, 1) << c.what;
    EXPECT_EQ(s.cluster->parentPeer == s.b, c.childOfB) << c.what;
    EXPECT_EQ(s.b->remote == &b, c.bKeepsReference) << c.what;
    if (c.childOfB) {
      ASSERT_EQ(sinkEvents.connects.size(), 1u) << c.what;
      EXPECT_EQ(sinkEvents.connects[0].second, 1) << c.what;
    }
    if (s.b->remote == &b) {
      s.b->remote->release(ctx, nullptr);
      s.b->remote = nullptr;
    }
  }
}

}  // namespace
}  // namespace hq::testing
