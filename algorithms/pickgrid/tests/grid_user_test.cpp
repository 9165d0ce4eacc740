// The user-to-host affinity: the user map, the machines' user counts shared by grid clusters, and
// the names a user goes by.
#include <thread>

#include "hq/hqexml.h"
#include "hq/identity_service.h"
#include "hq/logger.h"
#include "algorithms/pickgrid/tests/grid_fixture.h"
#include "platform/host/identity_account.h"
#include "platform/host/identity_service.h"

namespace hq::testing {
namespace {

// The identity in force on the calling thread, as the host's identity service names it.
class NamingIdentity final : public IdentityService {
 public:
  Status hqIdLogon(uint32_t, const LogonRecord*, uint32_t, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
  Status hqIdCallerCred(SecurityCredential**, StatusSink*) override { return HQ_E_NOT_SUPPORTED; }
  void hqIdRevert() override {}
  Status hqIdCurrentName(char16_t* first, uint32_t* firstLength, char16_t* second, uint32_t* secondLength,
                         uint32_t) override {
    if (user.empty()) return HQ_E_VALUE_NOT_FOUND;
    if (!second || *secondLength < user.size()) {
      *secondLength = uint32_t(user.size());
      return SHTC_E_SERVERDEF_115;
    }
    user.copy(second, user.size());
    *secondLength = uint32_t(user.size());
    domain.copy(first, domain.size());
    *firstLength = uint32_t(domain.size());
    return HQ_OK;
  }
  std::u16string user, domain;
};

class GridUserTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    processor.identity = &identity;
  }
  void TearDown() override {
    if (processor.xml) processor.xml->release();
    processor.xml = nullptr;
    processor.identity = nullptr;
    GridTest::TearDown();
  }
  GridCluster* userCluster(const std::vector<std::u16string>& hosts) {
    return cluster(hosts, {.userAffinity = true, .children = true});
  }
  // A client of the user left the instance, as a peer's message tells it.
  void clientLeft(LbCluster* c, const std::u16string& host, const std::u16string& user) {
    if (!processor.xml) processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
    ASSERT_NE(processor.xml, nullptr);
    RuxString* message = model().string(u"<Data><User>" + user + u"</User></Data>");
    EXPECT_EQ(algorithmOf(c)->notify(c, instance(c, host), LB_OP_CLIENTREMOVED, message), HQ_OK);
    ctx->ctxOps->freeString(ctx, 1, message);
  }
  // A local client of the user left, the core naming the user in this thread's context.
  void localClientLeft(LbCluster* c, const std::u16string& host, const std::u16string& user) {
    DiagContext* diag = kernel.loggerService()->hqDiagContext(1);
    ASSERT_EQ(diag->hqDiagSet(u"Client.UserName", 15, user.c_str(), 0), HQ_OK);
    EXPECT_EQ(algorithmOf(c)->notify(c, instance(c, host), LB_OP_CLIENTREMOVED, nullptr), HQ_OK);
    diag->hqDiagSet(u"Client.UserName", 15, nullptr, 0);
  }

  NamingIdentity identity;
};

// A user keeps going to its host while that host takes clients; a new user goes to the machine
// with the fewest users; a host that stops taking clients sends its users elsewhere.
TEST_F(GridUserTest, AKnownUserGoesBackToItsHostWhileItIsAvailable) {
  processor.checkPeerIdentity = 0;
  GridCluster* c = userCluster({u"h1", u"h2", u"h3"});
  EXPECT_EQ(choose(c, u"alice"), u"h1");
  EXPECT_EQ(choose(c, u"bob"), u"h2");
  EXPECT_EQ(choose(c, u"alice"), u"h1");
  EXPECT_TRUE(logged(LOG_DEBUG, u"User found, directing to host h1 for grid request."));
  EXPECT_EQ(users(u"h1"), 1);
  EXPECT_EQ(users(u"h2"), 1);

  instance(c, u"h1")->state = LB_INST_STOPPING;
  EXPECT_EQ(choose(c, u"alice"), u"h3");
  EXPECT_TRUE(logged(LOG_INFO, u"Host h1 is not accepting clients. Redirecting alice to a new host."));
  EXPECT_EQ(users(u"h1"), 0);
  EXPECT_EQ(users(u"h3"), 1);
  EXPECT_EQ(grid.count(GridDouble::kHostSessionOpen), 0u);
}

// The entry goes with the user's last client, and the machine's count with it.
TEST_F(GridUserTest, TheLastClientOfAUserLeavingEndsItsMapping) {
  processor.checkPeerIdentity = 0;
  GridCluster* c = userCluster({u"h1", u"h2"});
  EXPECT_EQ(choose(c, u"alice"), u"h1");
  EXPECT_EQ(choose(c, u"alice"), u"h1");
  clientLeft(c, u"h1", u"alice");
  EXPECT_TRUE(logged(LOG_DEBUG, u"User disconnecting from server on host h1, reducing count (1)."));
  EXPECT_EQ(users(u"h1"), 1);
  localClientLeft(c, u"h1", u"alice");
  EXPECT_EQ(users(u"h1"), 0);
  EXPECT_EQ(c->userMap->count(), 0u);
}

// With identities established, the caller's identity decides and a request naming someone else is
// logged; without one in force, the request's user is taken.
TEST_F(GridUserTest, TheAuthenticatedIdentityDecidesOverTheRequestsUser) {
  GridCluster* c = userCluster({u"h1", u"h2"});
  EXPECT_EQ(choose(c, u"alice"), u"h1");
  EXPECT_TRUE(logged(LOG_DEBUG, u"Using user alice from request parms."));

  identity.user = u"mallory";
  identity.domain = u"corp";
  EXPECT_EQ(choose(c, u"alice"), u"h2");
  EXPECT_TRUE(logged(LOG_WARN, u"The request names user alice, but the caller is mallory@corp"));
  EXPECT_TRUE(logged(LOG_DEBUG, u"Using user mallory@corp from client request."));
  EXPECT_EQ(c->userMap->count(), 2u);
}

// The host's identity service with a client's credential assumed on the placing thread, as the
// Bridge's redirect check does: the affinity goes by that account's name, and after the revert
// by the request's user again.
TEST_F(GridUserTest, ACredentialAssumedOnThePlacingThreadIsTheUser) {
  SystemIdentityService system(nullptr);
  processor.identity = &system;
  AccountCredential* nobody = AccountCredential::find("nobody");
  ASSERT_NE(nobody, nullptr);
  GridCluster* c = userCluster({u"h1", u"h2"});
  ASSERT_EQ(system.hqIdAssume(nobody), HQ_OK);
  EXPECT_EQ(choose(c, u"alice"), u"h1");
  EXPECT_EQ(choose(c), u"h1");
  EXPECT_TRUE(logged(LOG_DEBUG, u"Using user nobody from client request."));
  system.hqIdRevert();
  EXPECT_EQ(choose(c, u"alice"), u"h2");
  EXPECT_TRUE(logged(LOG_DEBUG, u"Using user alice from request parms."));
  EXPECT_EQ(users(u"h1"), 1);
  nobody->release();
  processor.identity = &identity;
}

TEST_F(GridUserTest, UserNames) {
  std::u16string user;
  processor.checkPeerIdentity = 0;
  EXPECT_EQ(lbalgGetUserName(&processor, &user), HQ_OK);
  EXPECT_EQ(user, u"lbuser");
  processor.checkPeerIdentity = 1;
  EXPECT_EQ(lbalgGetUserName(&processor, &user), HQ_E_VALUE_NOT_FOUND);
  identity.user = std::u16string(300, u'u');  // longer than the first try's room
  EXPECT_EQ(lbalgGetUserName(&processor, &user), HQ_OK);
  EXPECT_EQ(user, identity.user);

  DiagContext* diag = kernel.loggerService()->hqDiagContext(1);
  EXPECT_FALSE(lbalgGetClientUserName(&user));
  ASSERT_EQ(diag->hqDiagSet(u"Client.UserName", 15, u"carol", 0), HQ_OK);
  EXPECT_TRUE(lbalgGetClientUserName(&user));
  EXPECT_EQ(user, u"carol");
  diag->hqDiagSet(u"Client.UserName", 15, nullptr, 0);
}

// Two grid clusters share the machines' user counts; one torn down takes its users off them and
// leaves the other mapping users on the same records.
TEST_F(GridUserTest, OneGridClusterTornDownWhileTheOtherMapsUsers) {
  processor.checkPeerIdentity = 0;
  GridCluster* first = userCluster({u"h1", u"h2"});
  GridCluster* second = userCluster({u"h1", u"h2"});
  EXPECT_EQ(choose(first, u"alice"), u"h1");
  EXPECT_EQ(choose(second, u"bob"), u"h2");
  EXPECT_EQ(choose(second, u"carol"), u"h1");
  EXPECT_EQ(users(u"h1"), 2);
  tearDown(first);
  EXPECT_EQ(users(u"h1"), 1);
  EXPECT_EQ(choose(second, u"dave"), u"h1");
  EXPECT_EQ(choose(second, u"bob"), u"h2");
  EXPECT_EQ(users(u"h1"), 2);
  EXPECT_EQ(users(u"h2"), 1);
}

// Clients leave on the report threads while choices map new users: every user ends counted once.
TEST_F(GridUserTest, UsersLeaveOnReportThreadsWhileOthersAreMapped) {
  processor.checkPeerIdentity = 0;
  GridCluster* c = userCluster({u"h1", u"h2"});
  auto name = [](const char* prefix, int i) {
    std::string text = prefix + std::to_string(i);
    return std::u16string(text.begin(), text.end());
  };
  std::vector<std::u16string> hosts;
  for (int i = 0; i < 40; ++i) hosts.push_back(choose(c, name("old", i)));
  std::vector<std::thread> leaving;
  for (int t = 0; t < 4; ++t)
    leaving.emplace_back([&, t] {
      for (int i = t; i < 40; i += 4) localClientLeft(c, hosts[size_t(i)], name("old", i));
    });
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(choose(c, name("new", i)).empty());
  for (std::thread& thread : leaving) thread.join();
  EXPECT_EQ(c->userMap->count(), 40u);
  EXPECT_EQ(users(u"h1") + users(u"h2"), 40);
}

}  // namespace
}  // namespace hq::testing
