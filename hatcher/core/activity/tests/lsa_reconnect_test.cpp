// The launched server's side of its reconnect offers: ClientDisconnect readies the offer of its
// object, EndReconnect ends one of the caller's own offers (never another server's on the same
// port), and ReturnReconnectPort gives the port back to the bank once, then tells the balancer.
#include "hatcher/config/port_bank.h"
#include "hatcher/core/activity/tests/lsa_offers_fixture.h"

namespace hq::testing {
namespace {

class LsaReconnect : public LsaOffersFixture {
 protected:
  Status disconnect(const ChildRec* child, const Guid& object) {
    RuxUuid id = idOf(child);
    RuxUuid obj = uuidOf(object);
    return shtcLsaClientDisconnect(&component, &ctx, &id, &obj);
  }
  Status endReconnect(const ChildRec* child) {
    RuxUuid id = idOf(child);
    return shtcLsaEndReconnect(&component, &ctx, &id);
  }
  Status returnPort(const ChildRec* child) {
    RuxUuid id = idOf(child);
    return shtcLsaReturnReconnectPort(&component, &ctx, &id, 9999);
  }
  // Who each offer on the port belongs to and which object it is for, in list order.
  std::vector<std::pair<const ChildRec*, Guid>> owners(std::vector<const ChildRec*> children) {
    std::vector<std::pair<const ChildRec*, Guid>> found;
    for (const ServerDef* offer : offers()) {
      const ChildRec* owner = nullptr;
      for (const ChildRec* child : children)
        if (std::memcmp(offer->launchedKey, child->serverUuid, 16) == 0) owner = child;
      Guid object;
      std::memcpy(&object, offer->serverUuid, sizeof object);
      found.emplace_back(owner, object);
    }
    return found;
  }
  static bool same(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// The offer of the named object is readied (a TRACE line); an object with no offer of the
// caller's, another server's offer for the same object included, is a DEBUG line and nothing
// more.
TEST_F(LsaReconnect, ClientDisconnectReadiesTheCallersOfferOfThatObject) {
  ChildRec* other = addChild();
  ChildRec* child = addChild();
  uri(other, kObjectB);
  uri(child, kObjectA);
  uri(child, kObjectB);
  const std::vector<ServerDef*> made = offers();  // other's B, child's A, child's B

  EXPECT_EQ(disconnect(child, kObjectB), HQ_OK);
  EXPECT_TRUE(logged(SHTC_MSG_CLIENT_DISCONNECT, LOG_TRACE));
  EXPECT_FALSE(made[0]->readyEvent->isPosted());
  EXPECT_FALSE(made[1]->readyEvent->isPosted());
  EXPECT_TRUE(made[2]->readyEvent->isPosted());

  logger.records.clear();
  const Guid unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(disconnect(other, unknown), HQ_OK);
  EXPECT_TRUE(logged(SHTC_MSG_CLIENT_DISCONNECT_2, LOG_DEBUG));
  EXPECT_FALSE(logged(SHTC_MSG_CLIENT_DISCONNECT, LOG_TRACE));
  ChildRec* stranger = addChild();
  EXPECT_EQ(disconnect(stranger, kObjectA), HQ_OK);
  EXPECT_FALSE(made[1]->readyEvent->isPosted());
  EXPECT_EQ(offers().size(), 3u);
}

// EndReconnect takes off the caller's first offer only: offers of other servers on the same port
// stay, before and after it, and a caller without offers ends nothing. The reconnect count is
// left to ClientOut.
TEST_F(LsaReconnect, EndReconnectEndsOnlyTheCallersOwnOffer) {
  ChildRec* first = addChild();
  ChildRec* second = addChild();
  uri(first, kObjectA);
  uri(second, kObjectA);
  uri(second, kObjectB);
  uri(first, kObjectB);
  const int32_t definitions = config.serverDefCount;

  EXPECT_EQ(endReconnect(second), HQ_OK);
  auto left = owners({first, second});
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].first, first);
  EXPECT_EQ(left[1].first, second);
  EXPECT_TRUE(same(left[1].second, kObjectB));
  EXPECT_EQ(left[2].first, first);
  EXPECT_EQ(config.serverDefCount, definitions - 1);
  EXPECT_EQ(second->reconnectCount.load(), 2);

  EXPECT_EQ(endReconnect(second), HQ_OK);
  EXPECT_EQ(endReconnect(second), HQ_OK);  // none left of its own
  left = owners({first, second});
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].first, first);
  EXPECT_EQ(left[1].first, first);
}

// An unknown server is posted and answered 0, as a server that ended meanwhile.
TEST_F(LsaReconnect, EndReconnectOfAnUnknownServerAnswersZero) {
  uri(addChild());
  RuxUuid unknown = uuidOf(kObjectB);
  EXPECT_EQ(shtcLsaEndReconnect(&component, &ctx, &unknown), HQ_OK);
  EXPECT_TRUE(posted(SHTC_E_CONTEXT_503));
  EXPECT_EQ(offers().size(), 1u);
}

// The first call gives the server's reconnect port back to the bank; the second finds none and
// tells the balancer the server is stopping, for a definition with port slots only. The port
// the caller names is not used.
TEST_F(LsaReconnect, ReturnReconnectPortTwiceBankThenBalancer) {
  ASSERT_EQ(shtcPortBankCreate(&config, 1, &sink), HQ_OK);
  ASSERT_EQ(shtcPortBankAdd(&config, 0, 4100), HQ_OK);
  ServerPortSlot slot{};
  def.portSlots = &slot;
  def.portSlotCount = 1;
  ChildRec* child = addChild();
  child->reconnectPort = shtcPortBankTake(&config);
  ASSERT_NE(child->reconnectPort, nullptr);
  ASSERT_EQ(shtcPortBankTake(&config), nullptr);

  EXPECT_EQ(returnPort(child), HQ_OK);
  EXPECT_EQ(child->reconnectPort, nullptr);
  EXPECT_TRUE(loggedText(u"Returning port 4100 to port bank", LOG_TRACE));
  EXPECT_TRUE(balancer.calls.empty());
  uint32_t* back = shtcPortBankTake(&config);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, 4100u);
  ASSERT_EQ(shtcPortBankReturn(&config, back), HQ_OK);

  EXPECT_EQ(returnPort(child), HQ_OK);
  const std::string id = std::to_string(child->childId);
  EXPECT_TRUE(loggedText(u"Notifying load balancing that child id " + std::u16string(id.begin(), id.end()) +
                             u" has entered a pending shutdown stage",
                         LOG_DEBUG));
  EXPECT_EQ(balancer.names(), std::vector<std::string>{"pending stop"});

  def.portSlotCount = 0;
  balancer.calls.clear();
  EXPECT_EQ(returnPort(child), HQ_OK);
  EXPECT_TRUE(balancer.calls.empty());
  def.portSlots = nullptr;
  shtcPortBankDestroy(&config);
}

// Only the connection that registered a server acts on its offers and port: another caller is
// refused and nothing moves (the offer stays unready and on the list, the port stays out).
TEST_F(LsaReconnect, OtherConnectionsCannotTouchAServersOffersOrPort) {
  ASSERT_EQ(shtcPortBankCreate(&config, 1, &sink), HQ_OK);
  ASSERT_EQ(shtcPortBankAdd(&config, 0, 4100), HQ_OK);
  ChildRec* child = addChild();
  uri(child, kObjectA);
  uint32_t* slot = shtcPortBankTake(&config);
  child->reconnectPort = slot;
  ctx.connectionId = kOtherConnection;
  EXPECT_EQ(disconnect(child, kObjectA), HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(endReconnect(child), HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(returnPort(child), HQ_E_PERMISSION_DENIED);
  ctx.connectionId = 0;
  ASSERT_EQ(offers().size(), 1u);
  EXPECT_FALSE(offers()[0]->readyEvent->isPosted());
  EXPECT_EQ(child->reconnectPort, slot);
  EXPECT_EQ(shtcPortBankTake(&config), nullptr);
  ctx.connectionId = kOwnConnection;
  EXPECT_EQ(disconnect(child, kObjectA), HQ_OK);
  EXPECT_TRUE(offers()[0]->readyEvent->isPosted());
  EXPECT_EQ(returnPort(child), HQ_OK);
  EXPECT_EQ(endReconnect(child), HQ_OK);
  EXPECT_TRUE(offers().empty());
  shtcPortBankDestroy(&config);
}

// An unknown server fails the call without a post.
TEST_F(LsaReconnect, ReturnReconnectPortOfAnUnknownServerIsNotPosted) {
  RuxUuid unknown = uuidOf(kObjectB);
  EXPECT_EQ(shtcLsaReturnReconnectPort(&component, &ctx, &unknown, 0), SHTC_E_CONTEXT_503);
  EXPECT_EQ(ctx.resultCode, SHTC_E_CONTEXT_503);
  EXPECT_FALSE(posted(SHTC_E_CONTEXT_503));
}

}  // namespace
}  // namespace hq::testing
