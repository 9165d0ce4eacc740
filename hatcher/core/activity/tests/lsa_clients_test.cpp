// ClientIn and ClientOut: the load balancer hears of clients only while no reconnect offer is
// open, a ClientOut then uses up an offer instead; the counts hold under calls from many threads.
#include <thread>

#include "hatcher/core/tests/lsa_fixture.h"

namespace hq::testing {
namespace {

class LsaClients : public LsaFixture {
 protected:
  Status in(ChildRec* child) {
    RuxUuid id = idOf(child);
    return shtcLsaClientIn(&component, &ctx, &id, text(u"10.0.0.1"));
  }
  Status out(ChildRec* child) {
    RuxUuid id = idOf(child);
    return shtcLsaClientOut(&component, &ctx, &id, text(u"10.0.0.1"));
  }
};

// Two reconnect offers (two URIs handed out): the next two ClientOut calls only use them up, the
// third reaches the balancer; a ClientIn while an offer is open is logged and timed only.
TEST_F(LsaClients, ReconnectOffersKeepClientNoticesFromTheBalancer) {
  ChildRec* child = addChild();
  struct Step {
    const char* what;
    bool entering;
    int64_t reconnectBefore;
    int64_t reconnectAfter, clientsAfter;
    const char* balancerCall;  // null: none
  } const steps[] = {
      {"out, two offers open", false, 2, 1, 0, nullptr},
      {"out, one offer open", false, 1, 0, 0, nullptr},
      {"out, no offer open", false, 0, 0, -1, "remove client"},
      {"in, one offer open", true, 1, 1, -1, nullptr},
      {"in, no offer open", true, 0, 0, 0, "add client"},
      {"in again", true, 0, 0, 1, "add client"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    child->reconnectCount.store(step.reconnectBefore);
    balancer.calls.clear();
    logger.records.clear();
    logical.lastAccessTime = 0;
    EXPECT_EQ(step.entering ? in(child) : out(child), HQ_OK);
    EXPECT_EQ(child->reconnectCount.load(), step.reconnectAfter);
    EXPECT_EQ(child->clientCount.load(), step.clientsAfter);
    if (step.balancerCall) {
      ASSERT_EQ(balancer.calls.size(), 1u);
      EXPECT_EQ(balancer.calls[0].name, step.balancerCall);
      EXPECT_EQ(balancer.calls[0].key, u"10.0.0.1");
      EXPECT_EQ(std::memcmp(balancer.calls[0].id, child->serverUuid, 16), 0);
    } else {
      EXPECT_TRUE(balancer.calls.empty());
    }
    EXPECT_TRUE(logged(SHTC_MSG_CLIENT_IN_OUT, LOG_DEBUG));
    EXPECT_GT(logical.lastAccessTime, 0.0);
  }
}

// A server the balancer does not hear about: its logical server is not balanced, it has no
// balancer, or its launch asked to be kept from it. Counts stay, the access time moves.
TEST_F(LsaClients, ServersOutsideBalancingOnlyRecordTheAccess) {
  struct Case {
    const char* what;
    uint8_t balanced;
    bool hasBalancer;
    uint8_t skip;
  } const cases[] = {
      {"not balanced", 0, true, 0},
      {"no balancer", 1, false, 0},
      {"kept from the balancer", 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = addChild();
    logical.isLoadBalanced = c.balanced;
    def.lbServer = c.hasBalancer ? &balancer : nullptr;
    child->skipLbProcess = c.skip;
    logical.lastAccessTime = 0;
    EXPECT_EQ(in(child), HQ_OK);
    EXPECT_EQ(out(child), HQ_OK);
    EXPECT_EQ(child->clientCount.load(), 0);
    EXPECT_TRUE(balancer.calls.empty());
    EXPECT_GT(logical.lastAccessTime, 0.0);
    state.launchedServers->hqMapClear();
  }
}

// The balancer's refusal is the call's failure, yet the client is counted as told.
TEST_F(LsaClients, ABalancerFailureFailsTheCallAndStillCounts) {
  ChildRec* child = addChild();
  balancer.clientStatus = HQ_E_NOT_SUPPORTED;
  EXPECT_EQ(in(child), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(child->clientCount.load(), 1);
  EXPECT_EQ(out(child), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(child->clientCount.load(), 0);
  EXPECT_GT(logical.lastAccessTime, 0.0);
}

// Many threads report clients of one server at once: every notice is counted once, and the
// reconnect offers are used up exactly, never below 0.
TEST_F(LsaClients, CountsHoldUnderConcurrentCalls) {
  logger.ownLevel = LOG_WARN;  // the recording logger keeps one thread's records
  ChildRec* child = addChild();
  const RuxUuid id = idOf(child);
  RuxString* client = text(u"10.0.0.1");
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  constexpr int64_t kOffers = 300;
  auto everyThread = [&](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        CallCtx own = ctx;
        for (int i = 0; i < kCalls; ++i) EXPECT_EQ(body(&own), HQ_OK);
      });
    for (std::thread& thread : threads) thread.join();
  };
  everyThread([&](CallCtx* own) {
    Status status = shtcLsaClientIn(&component, own, &id, client);
    return status != HQ_OK ? status : shtcLsaClientOut(&component, own, &id, client);
  });
  EXPECT_EQ(child->clientCount.load(), 0);
  EXPECT_EQ(balancer.calls.size(), size_t(2 * kThreads * kCalls));

  balancer.calls.clear();
  child->reconnectCount.store(kOffers);
  everyThread([&](CallCtx* own) { return shtcLsaClientOut(&component, own, &id, client); });
  EXPECT_EQ(child->reconnectCount.load(), 0);
  EXPECT_EQ(child->clientCount.load(), -(kThreads * kCalls - kOffers));
  EXPECT_EQ(balancer.calls.size(), size_t(kThreads * kCalls - kOffers));
}

}  // namespace
}  // namespace hq::testing
