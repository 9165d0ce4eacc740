// Peer notices and LoadBalance calls on peers: a hatcher without a parent peer tells nobody, the
// local peer's calls reach this processor's own entries, and a peer that has not joined has
// nothing to call.
#include <gtest/gtest.h>

#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/tests/connection_fixture.h"
#include "balancer/algsupport/tests/fake_load_balance.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/timers/lb_work_items.h"

namespace hq::testing {
namespace {

using NotifyTest = ConnectionTest;

// A pool that keeps what it is given.
class HeldPool final : public WorkerPool {
 public:
  void release() override {}
  Status queue(void* item, uint64_t, uint64_t, StatusSink*) override {
    items.push_back(static_cast<LbWorkItem*>(item));
    return HQ_OK;
  }
  Status shutdown(uint64_t, uint64_t, uint64_t) override { return HQ_OK; }
  std::vector<LbWorkItem*> items;
};

TEST_F(NotifyTest, OnlyTheParentIsToldAtOnceOrThroughTheQueue) {
  PeerMsgValue value;
  value.number = -2109736703;
  RuxString* text = model().string(u"<Message/>");
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_STATUS, &value, text, 1), HQ_OK);
  LbMachine* h2 = model().machine(u"h2");
  LbPeer* parent = model().peer(cluster, h2, model().host(u"HT2", u"Hatcher 2", h2, 8562));
  FakeLoadBalance remote(kLbLoadBalanceV2);
  cluster->parentPeer = parent;
  // A parent not joined yet is told nothing.
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, text, 1), HQ_OK);
  parent->remote = &remote;
  parent->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, text, 1), HQ_OK);
  ASSERT_EQ(remote.calls.size(), 1u);
  EXPECT_EQ(remote.calls[0].index, 4);
  EXPECT_EQ(remote.calls[0].values[0].text, u"<Message/>");
  // An abandoned MultiBridge instance means nothing to the parent.
  endpoint->kind = LB_ENDPOINT_MULTIBRIDGE;
  instance->abandoned.add(1);
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, text, 1), HQ_OK);
  EXPECT_EQ(remote.calls.size(), 1u);
  instance->abandoned.add(-1);
  endpoint->kind = LB_ENDPOINT_BRIDGE;

  HeldPool held;
  processor.puddle = &held;
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, text, 0), HQ_OK);
  processor.puddle = nullptr;
  ASSERT_EQ(held.items.size(), 1u);
  LbWorkItem* item = held.items[0];
  EXPECT_EQ(item->kind, LB_WORK_SEND);
  EXPECT_EQ(item->peer, parent);
  EXPECT_EQ(textOf(item->message), u"<Message/>");
  EXPECT_NE(item->message, text);
  EXPECT_EQ(cluster->holds.get(), 1);
  lbRuxStringFree(ctx, &item->message);
  processor.pool->hqPoolFree(item);
  cluster->holds.add(-1);
  // A queue that refuses keeps nothing.
  const size_t before = pool.live();
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, text, 0), HQ_E_POOL_SHUT_DOWN);
  EXPECT_EQ(pool.live(), before);
  EXPECT_EQ(cluster->holds.get(), 0);

  // A parent that cannot be told at once is warned of and contacted; the sender still gets 0.
  remote.answer = HQ_E_NONE_AVAILABLE;
  EXPECT_EQ(lbalgNotifyPeers(cluster, instance, LB_OP_REGISTERED, nullptr, text, 1), HQ_OK);
  EXPECT_EQ(messages(runtimeLogger, LB_MSG_PEER_CONTACT_LOST).size(), 1u);
  EXPECT_EQ(remote.calls.back().index, 7);
  lbRuxStringFree(ctx, &text);
  cluster->parentPeer = nullptr;
  parent->remote = nullptr;
}

struct CallRow {
  bool local;
  bool joined;
  Status status;
};

TEST_F(NotifyTest, EachCallGoesWhereItsPeerIs) {
  LbMachine* h2 = model().machine(u"h2");
  LbPeer* other = model().peer(cluster, h2, model().host(u"HT2", u"Hatcher 2", h2, 8562));
  FakeLoadBalance joined(kLbLoadBalanceV2);
  joined.fill = [](uint16_t index, RuxRemoteValue* values) {
    if (index == 10) values[2].flag = 1;
    if (index == 18) values[1].i32 = 9100;
  };
  // The test processor answers its own entries with HQ_E_NOT_SUPPORTED; what tells the local
  // peer's calls apart is that they do not need the peer to have joined.
  const CallRow rows[] = {
      {true, false, HQ_E_NOT_SUPPORTED},
      {false, false, LB_E_RETRY_LAUNCH},
      {false, true, HQ_OK},
  };
  for (const CallRow& row : rows) {
    LbPeer* target = row.local ? peer : other;
    if (!row.local) {
      target->remote = row.joined ? &joined : nullptr;
      target->connState.swap(target->connState.get(), row.joined ? LB_PEER_CONNECTED : LB_PEER_NOT_CONNECTED);
    }
    uint32_t port = 7;
    uint8_t active = 1;
    uint8_t uuid[16] = {9};
    EXPECT_EQ(lbalgRemotePing(target, ctx, peer->name, 0), row.status);
    EXPECT_EQ(lbalgRemoteGetListenPort(target, ctx, instance->id, &port), row.status);
    EXPECT_EQ(lbalgRemoteStartServer(target, ctx, instance->id, 8591, &active, uuid), row.status);
    EXPECT_EQ(lbalgRemoteServerChanged(target, ctx, instance->id), row.status);
    EXPECT_EQ(port, row.status == HQ_OK ? 9100u : 0u);
    EXPECT_EQ(active, row.status == HQ_OK ? 1 : 0);
    EXPECT_EQ(uuid[0], 0);
    target->remote = nullptr;
  }
  EXPECT_EQ(joined.calls.size(), 4u);
}

}  // namespace
}  // namespace hq::testing
