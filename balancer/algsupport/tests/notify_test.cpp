// Peer notices and LoadBalance calls on peers: a hatcher without a parent peer tells nobody, the
// local peer's calls reach this processor's own entries, and a peer that has not joined has
// nothing to call.
#include <gtest/gtest.h>

#include "balancer/algsupport/lb_notify_peers.h"
#include "balancer/algsupport/tests/connection_fixture.h"

namespace hq::testing {
namespace {

using NotifyTest = ConnectionTest;

TEST_F(NotifyTest, OnlyAChildHasAParentToTell) {
  PeerMsgValue value;
  value.number = -2109736703;
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_STATUS, &value, nullptr, 0), HQ_OK);
  LbMachine* h2 = model().machine(u"h2");
  cluster->parentPeer = model().peer(cluster, h2, model().host(u"HT2", u"Hatcher 2", h2, 8562));
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, nullptr, 0),
            HQ_E_NOT_SUPPORTED);
  cluster->parentPeer = nullptr;
}

struct CallRow {
  bool local;
  bool joined;
  Status status;
};

TEST_F(NotifyTest, EachCallGoesWhereItsPeerIs) {
  LbMachine* h2 = model().machine(u"h2");
  LbPeer* other = model().peer(cluster, h2, model().host(u"HT2", u"Hatcher 2", h2, 8562));
  RuxInterface* joined = reinterpret_cast<RuxInterface*>(&cluster);  // never called
  // The test processor answers its own entries with HQ_E_NOT_SUPPORTED as well; what tells the
  // local peer's calls apart is that they do not need the peer to have joined.
  const CallRow rows[] = {
      {true, false, HQ_E_NOT_SUPPORTED},
      {false, false, LB_E_PEER_NOT_CONNECTED},
      {false, true, HQ_E_NOT_SUPPORTED},
  };
  for (const CallRow& row : rows) {
    LbPeer* target = row.local ? peer : other;
    target->remote = row.joined ? joined : nullptr;
    uint32_t port = 7;
    uint8_t active = 1;
    uint8_t uuid[16] = {9};
    EXPECT_EQ(lbalgRemotePing(target, ctx, peer->name), row.status);
    EXPECT_EQ(lbalgRemoteGetListenPort(target, ctx, instance->id, &port), row.status);
    EXPECT_EQ(lbalgRemoteStartServer(target, ctx, instance->id, 8591, &active, uuid), row.status);
    EXPECT_EQ(lbalgRemoteServerChanged(target, ctx, instance->id), row.status);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(uuid[0], 0);
    target->remote = nullptr;
  }
}

}  // namespace
}  // namespace hq::testing
