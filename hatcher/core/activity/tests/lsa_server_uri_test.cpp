// GetServerURI: the URI text a launched server is handed (its object, its logical server's
// security settings, its own port or its listen port, the host's further names), the reconnect
// offer each URI leaves at the end of the port's list, the limit of offers per server, and a
// failing call that hands out nothing.
#include <atomic>
#include <thread>

#include "hatcher/core/activity/lsa_reconnect_offers.h"
#include "hatcher/core/activity/tests/lsa_offers_fixture.h"
#include "hq/hqruxpeb.h"

namespace hq::testing {
namespace {

class LsaServerUri : public LsaOffersFixture {};

// The parameters name the object, then the definition's domain and the logical server's
// security settings (encoded: comma, blank and slash too), each only when set.
TEST_F(LsaServerUri, TextNamesTheObjectAndItsServersSecurity) {
  const std::u16string base = std::u16string(u"rux://thishost:4000?servername=") + kObjectAText;
  struct Case {
    const char* what;
    uint16_t ownPort;
    const char16_t* domain;
    const char16_t* spn;
    bool noPackages;
    std::u16string expected;
  } const cases[] = {
      {"package and list, no domain", 0, nullptr, nullptr, false,
       base + u",securitypackage=Negotiate,securitypackagelist=Kerberos%2C%20NTLM"},
      {"own port", 4711, nullptr, nullptr, false,
       u"rux://thishost:4711?servername=" + std::u16string(kObjectAText) +
           u",securitypackage=Negotiate,securitypackagelist=Kerberos%2C%20NTLM"},
      {"domain and SPN", 0, u"CORP", u"HTTP/web host@REALM", false,
       base + u",domain=CORP,securitypackage=Negotiate,spn=HTTP%2Fweb%20host%40REALM"
              u",securitypackagelist=Kerberos%2C%20NTLM"},
      {"no security settings", 0, nullptr, nullptr, true, base},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = addChild();
    child->port = c.ownPort;
    def.authDomain = const_cast<char16_t*>(c.domain);
    def.authDomainLength = c.domain ? std::char_traits<char16_t>::length(c.domain) : 0;
    logical.spn = const_cast<char16_t*>(c.spn);
    logical.spnLength = c.spn ? std::char_traits<char16_t>::length(c.spn) : 0;
    if (c.noPackages) logical.securityPackage = logical.securityPackageList = nullptr;
    EXPECT_EQ(uri(child), c.expected);
  }
  def.authDomain = nullptr;
}

// The proxy list is what the server runtime knows of the host's further names.
TEST_F(LsaServerUri, ProxyListIsTheHostsFurtherNames) {
  auto* runtime = static_cast<ServerRuntime*>(kernel_->hqExtLoad(u"hqruxpeb", 8, &sink));
  ASSERT_NE(runtime, nullptr);
  ASSERT_EQ(runtime->addHostAlias(u"thishost", 8, u"gw.example.org", 14), HQ_OK);
  ASSERT_EQ(runtime->addHostAlias(u"THISHOST", 8, u"10.1.2.3", 8), HQ_OK);
  ASSERT_EQ(runtime->addHostAlias(u"otherhost", 9, u"other.example.org", 17), HQ_OK);
  state.serverRuntime = runtime;
  logical.securityPackage = logical.securityPackageList = nullptr;
  EXPECT_EQ(uri(addChild()), std::u16string(u"rux://thishost:4000?servername=") + kObjectAText +
                                 u",proxylist=gw.example.org;10.1.2.3");
  state.serverRuntime = &this->runtime;
  runtime->release();
}

// Each URI leaves one offer for its object at the end of the port's list, in call order; the
// server's reconnect count follows.
TEST_F(LsaServerUri, EachUriLeavesAnOfferAtTheEndOfThePortsList) {
  ChildRec* child = addChild();
  const int32_t definitions = config.serverDefCount;
  uri(child, kObjectA);
  uri(child, kObjectB);
  EXPECT_EQ(child->reconnectCount.load(), 2);
  EXPECT_EQ(config.serverDefCount, definitions + 2);
  ASSERT_EQ(port.servers, &def);
  std::vector<ServerDef*> made = offers();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(def.next, made[0]);
  EXPECT_EQ(port.lastServer, made[1]);
  const Guid objects[] = {kObjectA, kObjectB};
  for (size_t i = 0; i < made.size(); ++i) {
    const ServerDef* offer = made[i];
    EXPECT_EQ(offer->defined, 1);
    EXPECT_EQ(offer->listenPort, &port);
    EXPECT_EQ(std::memcmp(offer->launchedKey, child->serverUuid, 16), 0);
    EXPECT_EQ(std::memcmp(offer->serverUuid, &objects[i], 16), 0);
    ASSERT_NE(offer->readyEvent, nullptr);
    EXPECT_FALSE(offer->readyEvent->isPosted());
    EXPECT_EQ(offer->destroy, shtcServerDefFree);
    EXPECT_EQ(offer->versionKnown.value.load(), 0u);
    EXPECT_EQ(offer->versionKnown.kind, SHTC_ATOMIC_CELL_KIND);
  }
}

// A server has at most SHTC_LSA_RECONNECT_MAX offers waiting: the next URI is refused before
// anything is made, other servers are not held back, and an offer that ends makes room.
TEST_F(LsaServerUri, OffersAreLimitedPerServer) {
  ChildRec* busy = addChild();
  for (int32_t i = 0; i < SHTC_LSA_RECONNECT_MAX; ++i) uri(busy);
  const int32_t definitions = config.serverDefCount;
  const size_t blocks = configPool.live();
  Status status = HQ_OK;
  EXPECT_EQ(uri(busy, kObjectB, &status), u"(null)");
  EXPECT_EQ(status, HQ_E_URI_GENERATE_FAILED);
  EXPECT_EQ(ctx.resultCode, HQ_E_URI_GENERATE_FAILED);
  EXPECT_TRUE(loggedText(u"reconnect offers waiting", LOG_ERROR));
  EXPECT_EQ(config.serverDefCount, definitions);
  EXPECT_EQ(configPool.live(), blocks);
  EXPECT_EQ(busy->reconnectCount.load(), SHTC_LSA_RECONNECT_MAX);

  uri(addChild());
  RuxUuid id = idOf(busy);
  ASSERT_EQ(shtcLsaEndReconnect(&component, &ctx, &id), HQ_OK);
  uri(busy);
  EXPECT_EQ(offers().size(), size_t(SHTC_LSA_RECONNECT_MAX) + 1);
}

// Many threads ask for URIs of one server at once: exactly the limit of offers is made, each
// handed out once, and ending them from many threads takes every one off again.
TEST_F(LsaServerUri, LimitHoldsUnderConcurrentCalls) {
  logger.ownLevel = LOG_FATAL;  // the recording logger keeps one thread's records
  LockedPool shared;            // offers are made from the configuration's pool on every thread
  config.pool = &shared;
  ChildRec* child = addChild();
  const RuxUuid id = idOf(child);
  const RuxUuid obj = uuidOf(kObjectA);
  const int32_t definitions = config.serverDefCount;
  constexpr int kThreads = 8;
  constexpr int kCalls = 4;
  std::atomic<int> handedOut{0}, refused{0};
  auto everyThread = [&](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        CallCtx own = ctx;
        for (int i = 0; i < kCalls; ++i) body(&own);
      });
    for (std::thread& thread : threads) thread.join();
  };
  everyThread([&](CallCtx* own) {
    RuxString* out = nullptr;
    Status status = shtcLsaGetServerURI(&component, own, &id, &obj, &out);
    EXPECT_EQ(status == HQ_OK, out != nullptr);
    if (out) own->ctxOps->freeString(own, 1, out);
    (status == HQ_OK ? handedOut : refused).fetch_add(1);
    EXPECT_TRUE(status == HQ_OK || status == HQ_E_URI_GENERATE_FAILED) << status;
  });
  EXPECT_EQ(handedOut.load(), SHTC_LSA_RECONNECT_MAX);
  EXPECT_EQ(refused.load(), kThreads * kCalls - SHTC_LSA_RECONNECT_MAX);
  EXPECT_EQ(offers().size(), size_t(SHTC_LSA_RECONNECT_MAX));
  EXPECT_EQ(child->reconnectCount.load(), SHTC_LSA_RECONNECT_MAX);
  EXPECT_EQ(config.serverDefCount, definitions + SHTC_LSA_RECONNECT_MAX);

  everyThread([&](CallCtx* own) { EXPECT_EQ(shtcLsaEndReconnect(&component, own, &id), HQ_OK); });
  EXPECT_TRUE(offers().empty());
  EXPECT_EQ(config.serverDefCount, definitions);
  shtcPortServerIndexFree(&port);
  config.pool = &configPool;
}

// Whatever step fails, the caller gets the failure and no URI, and no offer is left behind.
// The steps are told apart by the configuration pool's allocations, in call order: the encoded
// security package, the encoded package list, the URI text, the offer.
TEST_F(LsaServerUri, FailureHandsOutNoUri) {
  struct Case {
    const char* what;
    uint64_t failingAllocation;  // 0: none
    const char16_t* host;
    Status status;
    uint32_t logged;  // an ERROR line with this message; 0: none looked for
    bool nomemPosted;
  } const cases[] = {
      {"package not encoded", 1, u"thishost", HQ_E_URI_GENERATE_FAILED, SHTC_MSG_SERVER_URI_334, false},
      {"list not encoded", 2, u"thishost", HQ_E_URI_GENERATE_FAILED, SHTC_MSG_SERVER_URI_333, false},
      {"no URI text", 3, u"thishost", HQ_E_URI_GENERATE_FAILED, HQ_E_URI_GENERATE_FAILED, false},
      {"no offer", 4, u"thishost", HQ_E_NOMEM, 0, true},
      {"host a URI cannot carry", 0, u"", HQ_E_URI_GENERATE_FAILED, HQ_E_URI_GENERATE_FAILED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = addChild();
    logger.records.clear();
    clientSink.posts.clear();
    config.hostName = const_cast<char16_t*>(c.host);
    config.hostNameLength = std::char_traits<char16_t>::length(c.host);
    const size_t blocks = configPool.live();
    configPool.failAllocation(c.failingAllocation);
    Status status = HQ_OK;
    EXPECT_EQ(uri(child, kObjectA, &status), u"(null)");
    configPool.failAllocation(0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ctx.resultCode, c.status);
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged, LOG_ERROR));
    }
    EXPECT_EQ(posted(HQ_E_NOMEM), c.nomemPosted);
    EXPECT_EQ(child->reconnectCount.load(), 0);
    EXPECT_TRUE(offers().empty());
    EXPECT_EQ(configPool.live(), blocks);
  }
}

// Refusals of the common front hand out nothing either.
TEST_F(LsaServerUri, RefusedCallHandsOutNoUri) {
  ChildRec* child = addChild();
  child->registrationConnection.store(kOwnConnection);
  ctx.connectionId = kOtherConnection;
  Status status = HQ_OK;
  EXPECT_EQ(uri(child, kObjectA, &status), u"(null)");
  EXPECT_EQ(status, HQ_E_PERMISSION_DENIED);
  ctx.connectionId = 0;
  child->configGeneration = 0;  // of an older configuration
  EXPECT_EQ(uri(child, kObjectA, &status), u"(null)");
  EXPECT_EQ(status, SHTC_E_SERVER_UNKNOWN);
  EXPECT_TRUE(offers().empty());
}

}  // namespace
}  // namespace hq::testing
