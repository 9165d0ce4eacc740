// The Server Hatcher's host of its cluster objects: each ClusterAdministration method reaches the
// cluster's adapter with its kind and visit flags, its filter and outputs, under the
// configuration lock; what refuses or cannot find the cluster fails the call.
#include "hatcher/core/balancing/cluster_instance_host.h"

#include <functional>

#include "hatcher/core/tests/admin_doubles.h"
#include "hatcher/core/tests/admin_fixture.h"

namespace hq::testing {
namespace {

namespace method = clusteradmin::method;

class ClusterInstanceHostTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    compRef.component = &component;
    sales_.name = const_cast<char16_t*>(u"Sales");
    sales_.nameLength = 5;
    sales_.id = const_cast<char16_t*>(u"A5.SALES");
    sales_.idLength = 8;
    sales_.isLoadBalanced = 1;
    sales_.cluster = &cluster_;
    cluster_.log = &calls_;
    cluster_.heldLock = state.configLock;
    setLogicalServers({&sales_});
  }
  void TearDown() override {
    compRef.component = nullptr;
    AdminFixture::TearDown();
  }
  // Runs `call` on the cluster of id `id` (Sales's by default) as a cluster object does.
  Status run(ClusterAdminCall call, std::u16string id = u"A5.SALES") {
    calls_.clear();
    ctx.resultCode = 0;
    return shtcClusterInstanceHost()->administer(&compRef, &ctx, id.data(), id.size(), call);
  }

  LogicalServerDef sales_{};
  RecordingCluster cluster_{"C"};
  CallLog calls_;
};

TEST_F(ClusterInstanceHostTest, EachMethodReachesTheAdapterWithItsKindFlagsAndOutputs) {
  RuxString* filter = text(u"ops*");
  RuxArray* arrays[4] = {};
  RuxInterface* retval = nullptr;
  auto with = [&](uint16_t number, size_t outputs) {
    ClusterAdminCall call;
    call.method = number;
    for (size_t i = 0; i < outputs; ++i) call.arrays[i] = &arrays[i];
    return call;
  };
  struct Case {
    ClusterAdminCall call;
    std::string adapterCall;
  };
  ClusterAdminCall sessions = with(method::kListClusterSessions, 4);
  sessions.filter = filter;
  ClusterAdminCall server = with(method::kUseClusterServer, 0);
  server.server.bytes[0] = 7;
  server.retval = &retval;
  ClusterAdminCall session = server;
  session.method = method::kUseClusterSession;
  session.session.bytes[0] = 9;
  const Case cases[] = {
      {with(method::kStopCluster, 0), "apply C kind 1 flags 0"},
      {with(method::kDeferredStopCluster, 0), "apply C kind 2 flags 0"},
      {with(method::kPauseCluster, 0), "apply C kind 3 flags 0"},
      {with(method::kContinueCluster, 0), "apply C kind 4 flags 0"},
      {with(method::kResetClusterPerformanceCounters, 0), "apply C kind 5 flags 0"},
      {with(method::kListClientsInCluster, 4), "apply C kind 6 flags 0 out out out out"},
      {with(method::kGetClusterServersState, 2), "apply C kind 7 flags 0 out out"},
      {sessions, "apply C kind 8 flags 0 filter ops* out out out out"},
      {server, "server C 7"},
      {session, "session C 7 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapterCall);
    EXPECT_EQ(run(c.call), HQ_OK);
    EXPECT_EQ(calls_.calls(), (std::vector<std::string>{"adapter C for Sales", c.adapterCall, "release C"}));
  }
  EXPECT_TRUE(cluster_.lockHeld);
  EXPECT_EQ(arrays[3], reinterpret_cast<RuxArray*>(&cluster_));
  EXPECT_EQ(retval, reinterpret_cast<RuxInterface*>(&cluster_));
}

// A refusing adapter (an unauthorized caller), a failing one, a cluster a refresh removed or
// left without its balancer, a refresh holding the configuration, and a Server Hatcher that is
// gone: the call fails with that status; no adapter is asked for a cluster not found.
TEST_F(ClusterInstanceHostTest, WhatRefusesOrLosesTheClusterFailsTheCall) {
  LogicalServerDef renamed{};  // the same cluster under another id
  renamed.name = sales_.name;
  renamed.nameLength = sales_.nameLength;
  renamed.id = const_cast<char16_t*>(u"A5.OTHER");
  renamed.idLength = 8;
  renamed.isLoadBalanced = 1;
  renamed.cluster = &cluster_;
  struct Case {
    const char* what;
    std::function<void()> arrange, undo;
    Status status;
    std::vector<std::string> calls;
  } const cases[] = {
      {"not authorized", [this] { cluster_.adapterMade = HQ_E_CLUSTER_ADMIN_601; },
       [this] { cluster_.adapterMade = HQ_OK; }, HQ_E_CLUSTER_ADMIN_601, {"adapter C for Sales"}},
      {"a member fails", [this] { cluster_.adapterAnswer = HQ_E_CLUSTER_SERVER_NO_ADMIN; },
       [this] { cluster_.adapterAnswer = HQ_OK; }, HQ_E_CLUSTER_SERVER_NO_ADMIN,
       {"adapter C for Sales", "apply C kind 1 flags 0", "release C"}},
      {"removed by a refresh", [&] { setLogicalServers({&renamed}); },
       [this] { setLogicalServers({&sales_}); }, HQ_E_CLUSTER_UNAVAILABLE, {}},
      {"no longer balanced", [this] { sales_.cluster = nullptr; },
       [this] { sales_.cluster = &cluster_; }, HQ_E_CLUSTER_UNAVAILABLE, {}},
      {"no configuration", [this] { state.config = nullptr; }, [this] { state.config = &config; },
       HQ_E_CLUSTER_UNAVAILABLE, {}},
      {"a refresh holds the lock", [this] { state.configLock->hqLockAcquire(1, 1); },
       [this] { state.configLock->hqLockRelease(); }, SHTC_E_CONFIG_BUSY, {}},
      {"the hatcher is gone", [this] { compRef.component = nullptr; },
       [this] { compRef.component = &component; }, HQ_E_CLUSTER_UNAVAILABLE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ClusterAdminCall call;
    call.method = method::kStopCluster;
    EXPECT_EQ(run(call), c.status);
    c.undo();
    EXPECT_EQ(ctx.resultCode, c.status);
    EXPECT_EQ(calls_.calls(), c.calls);
  }
}

}  // namespace
}  // namespace hq::testing
