// The administration objects the information methods hand out (a spawned server, a cluster),
// the cluster list and lookup, and GetPersistentServerAdmin.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/balancing/cluster_instance_host.h"
#include "hatcher/core/info/info_admin_object.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hatcher/core/info/tests/info_fixture.h"

namespace hq::testing {
namespace {

constexpr RuxUuid kProbeClass = ruxUuidFromText("5B0E1A52-7C1D-4F0B-9E55-0D3C2A61B7E4");
constexpr RuxUuid kProbeInterface = ruxUuidFromText("6C1F2B63-8D2E-401C-AF66-1E4D3B72C8F5");

class InfoObjects : public InfoFixture {
 protected:
  // Three logical servers, the second load-balanced.
  void SetUp() override {
    InfoFixture::SetUp();
    logical.isLoadBalanced = 0;
    balanced.id = const_cast<char16_t*>(u"Cluster-Id");
    balanced.idLength = 10;
    balanced.name = const_cast<char16_t*>(u"Orders");
    balanced.nameLength = 6;
    balanced.isLoadBalanced = 1;
    third.name = const_cast<char16_t*>(u"Plain");
    third.nameLength = 5;
    logical.nameLength = 7;
    config.logicalServers = logicalServers;
    config.logicalServerCount = 3;
  }
  void TearDown() override {
    config.logicalServers = nullptr;
    config.logicalServerCount = 0;
    InfoFixture::TearDown();
  }
  void release(RuxInterface* itf) {
    uint32_t count = 0;
    if (itf) itf->release(&ctx, &count);
  }
  std::vector<std::u16string> clusters(Status* status) {
    RuxArray* names = marker();
    *status = shtcInfoListClusters(&component, &ctx, &names);
    if (names == marker()) return {u"(untouched)"};
    return names ? strings(names) : std::vector<std::u16string>{u"(null)"};
  }

  LogicalServerDef balanced{}, third{};
  LogicalServerDef* logicalServers[3] = {&logical, &balanced, &third};
};

// A cluster is found by name or, failing that, by id, ignoring case; a logical server that is
// not load-balanced is no cluster.
TEST_F(InfoObjects, ClusterFind) {
  struct Case {
    const char16_t* name;
    Status status;
    LogicalServerDef* found;
  } const cases[] = {
      {u"Orders", HQ_OK, &balanced},         {u"ORDERS", HQ_OK, &balanced},
      {u"cluster-id", HQ_OK, &balanced},     {u"Logical", HQ_E_CLUSTER_UNAVAILABLE, nullptr},
      {u"Order", SHTC_E_CLUSTER_NOT_FOUND, nullptr}, {u"", SHTC_E_CLUSTER_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    LogicalServerDef* found = &third;
    EXPECT_EQ(shtcClusterFind(&config, text(c.name), &found), c.status);
    EXPECT_EQ(found, c.found);
  }
}

// Three logical servers, one load-balanced: one name. With access security only an
// administrator lists them.
TEST_F(InfoObjects, ListClusters) {
  Status status = 1;
  EXPECT_EQ(clusters(&status), std::vector<std::u16string>{u"Orders"});
  EXPECT_EQ(status, HQ_OK);
  state.accessSecurity = 1;
  FixedSession other(u"carol"), administrator(u"root", 1);
  callAs(&other);
  EXPECT_EQ(clusters(&status), std::vector<std::u16string>{u"(null)"});
  EXPECT_EQ(status, HQ_E_PERMISSION_DENIED);
  callAs(&administrator);
  EXPECT_EQ(clusters(&status), std::vector<std::u16string>{u"Orders"});
  useRuntimeSession();
  ASSERT_EQ(state.configLock->hqLockAcquire(1, 1), HQ_OK);
  EXPECT_EQ(clusters(&status), std::vector<std::u16string>{u"(null)"});
  EXPECT_EQ(status, SHTC_E_CONFIG_BUSY);
  EXPECT_TRUE(logged(SHTC_E_CONFIG_BUSY, LOG_ERROR));
  state.configLock->hqLockRelease();
}

// GetClusterInstance by name and by id hands out a ClusterInstance initialised with that logical
// server, the hatcher's host and a use of its reference; other names fail with the lookup's
// status, logged, and a null reference; with access
// security only an administrator gets one.
TEST_F(InfoObjects, GetClusterInstance) {
  ProbeClass* probe = this->probe(kClusterInstanceClass.clsid, ruxclasses::kClusterInstance, false);
  struct Case {
    const char16_t* name;
    const char16_t* user;
    uint8_t administrator;
    Status status;
  } const cases[] = {
      {u"Orders", nullptr, 0, HQ_OK},
      {u"CLUSTER-ID", nullptr, 0, HQ_OK},
      {u"Logical", nullptr, 0, HQ_E_CLUSTER_UNAVAILABLE},
      {u"Nothing", nullptr, 0, SHTC_E_CLUSTER_NOT_FOUND},
      {u"Orders", u"carol", 0, HQ_E_PERMISSION_DENIED},
      {u"Orders", u"root", 1, HQ_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.status));
    FixedSession caller(c.user ? c.user : u"", c.administrator);
    state.accessSecurity = c.user ? 1 : 0;
    if (c.user) callAs(&caller);
    RuxInterface* itf = nullptr;
    EXPECT_EQ(shtcInfoGetClusterInstance(&component, &ctx, text(c.name), &itf), c.status);
    EXPECT_EQ(itf != nullptr, c.status == HQ_OK);
    if (c.status == HQ_OK && probe) {
      EXPECT_EQ(probe->last()->cluster, &balanced);
      EXPECT_EQ(probe->last()->clusterHost, shtcClusterInstanceHost());
      EXPECT_EQ(probe->last()->hatcher, state.compRef);
    }
    if (c.status == HQ_E_CLUSTER_UNAVAILABLE || c.status == SHTC_E_CLUSTER_NOT_FOUND) {
      EXPECT_TRUE(logged(c.status, LOG_ERROR));
    }
    release(itf);
    useRuntimeSession();
  }
}

// GetSpawnedServer hands out a SpawnedServer of the launched server: the record names its ids
// and texts, and the component holds one use of the Server Hatcher's reference until it ends.
TEST_F(InfoObjects, GetSpawnedServer) {
  ProbeClass* probe = this->probe(kSpawnedServerClass.clsid, ruxclasses::kSpawnedServer, true);
  def.classId = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  ChildRec* child = launch(u"Logical", u"Server");
  RuxUuid id = idOf(child);
  RuxInterface* itf = nullptr;
  ASSERT_EQ(shtcInfoGetSpawnedServer(&component, &ctx, &id, &itf), HQ_OK);
  ASSERT_NE(itf, nullptr);
  EXPECT_EQ(hatcherRef.useCount.load(), 2u);
  if (probe) {
    const ProbeComponent* made = probe->last();
    EXPECT_EQ(made->spawned.serverId, id);
    EXPECT_EQ(std::memcmp(made->spawned.classId.bytes, child->classId, 16), 0);
    EXPECT_FALSE(made->spawned.classId == RuxUuid{});
    EXPECT_EQ(made->spawned.childObjects, state.childObjects);
    EXPECT_EQ(made->spawned.launched, nullptr);
    EXPECT_EQ(made->logicalServer, u"Logical");
    EXPECT_EQ(made->server, u"Server");
  }
  release(itf);
  EXPECT_EQ(hatcherRef.useCount.load(), 1u);

  RuxUuid unknown{};
  itf = reinterpret_cast<RuxInterface*>(marker());
  EXPECT_EQ(shtcInfoGetSpawnedServer(&component, &ctx, &unknown, &itf), SHTC_E_SERVER_NOT_FOUND);
  EXPECT_EQ(itf, nullptr);
  EXPECT_TRUE(posted(SHTC_E_SERVER_NOT_FOUND));
  EXPECT_EQ(hatcherRef.useCount.load(), 1u);
}

// With access security: the owner, an administrator, or a caller with the administer permission
// while the server is of the current configuration; anyone else is refused, posted.
TEST_F(InfoObjects, GetSpawnedServerPermissions) {
  probe(kSpawnedServerClass.clsid, ruxclasses::kSpawnedServer, true);
  state.accessSecurity = 1;
  struct Case {
    const char* what;
    const char16_t* user;
    uint8_t administrator;
    bool permitted, older;
    Status status;
    const char16_t* logged;
  } const cases[] = {
      {"owner", u"ALICE", 0, false, true, HQ_OK, u"Permission granted: Server Process Owner"},
      {"administrator", u"root", 1, false, true, HQ_OK, u"Permission granted: Hatcher Administrator"},
      {"permitted", u"carol", 0, true, false, HQ_OK, nullptr},
      {"permitted, older server", u"carol", 0, true, true, HQ_E_PERMISSION_DENIED,
       u"Permission denied: Refresh"},
      {"not permitted", u"carol", 0, false, false, HQ_E_PERMISSION_DENIED,
       u"Permission denied: Server Administrator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRec* child = launch(u"Logical", u"Server", u"alice");
    if (c.older) child->configGeneration = state.generation.load() - 1;
    FixedSession caller(c.user, c.administrator);
    caller.grants = [&](uint32_t permission, std::u16string_view) {
      return c.permitted && permission == RUX_PERM_ADMINISTER;
    };
    callAs(&caller);
    logger.records.clear();
    RuxUuid id = idOf(child);
    RuxInterface* itf = nullptr;
    EXPECT_EQ(shtcInfoGetSpawnedServer(&component, &ctx, &id, &itf), c.status);
    EXPECT_EQ(itf != nullptr, c.status == HQ_OK);
    if (c.logged) {
      EXPECT_TRUE(loggedText(c.logged, LOG_DEBUG));
    }
    if (c.status != HQ_OK) {
      EXPECT_TRUE(posted(HQ_E_PERMISSION_DENIED));
    }
    release(itf);
    useRuntimeSession();
    state.launchedServers->hqMapClear();
  }
  EXPECT_EQ(hatcherRef.useCount.load(), 1u);
}

// The launched server's registration goes to the SpawnedServer only for a caller admitted to
// administer the server: with access security whoever GetSpawnedServer admits, without it an
// administrator of the Server Hatcher.
TEST_F(InfoObjects, GetSpawnedServerHandsTheRegistrationToAdministratorsOnly) {
  ProbeClass* probe = replace(kSpawnedServerClass.clsid, ruxclasses::kSpawnedServer, true);
  ASSERT_NE(probe, nullptr);
  struct Registered final : LaunchedServerRef {
    Status abandon(CallCtx*) override { return HQ_OK; }
    Status close(CallCtx*) override { return HQ_OK; }
    Status administration(CallCtx*) override { return HQ_OK; }
    Status stopServer(CallCtx*) override { return HQ_OK; }
    Status deferredStopServer(CallCtx*) override { return HQ_OK; }
    void release(CallCtx*) override {}
    RuxPeerConnection* registration() override { return reinterpret_cast<RuxPeerConnection*>(this); }
  } registered;
  struct Case {
    const char* what;
    uint8_t accessSecurity;
    const char16_t* user;
    uint8_t administrator;
    bool handed;
  } const cases[] = {
      {"administrator", 0, u"root", 1, true},
      {"another caller", 0, u"carol", 0, false},
      {"owner, access security", 1, u"alice", 0, true},
      {"administrator, access security", 1, u"root", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.accessSecurity = c.accessSecurity;
    ChildRec* child = launch(u"Logical", u"Server", u"alice");
    child->serverRef = &registered;
    FixedSession caller(c.user, c.administrator);
    callAs(&caller);
    RuxUuid id = idOf(child);
    RuxInterface* itf = nullptr;
    EXPECT_EQ(shtcInfoGetSpawnedServer(&component, &ctx, &id, &itf), HQ_OK);
    EXPECT_EQ(probe->last()->spawned.registration,
              c.handed ? registered.registration() : nullptr);
    release(itf);
    useRuntimeSession();
    child->serverRef = nullptr;
    state.launchedServers->hqMapClear();
  }
  state.accessSecurity = 0;
}

// The hand-out steps: a failing init or query ends the new component (its use of the hatcher
// too) and hands out nothing, with the step's status as the result code.
TEST_F(InfoObjects, HandOutEndsTheComponentWhenAStepFails) {
  ProbeClass* probe = this->probe(kProbeClass, kProbeInterface, true);
  ASSERT_NE(probe, nullptr);
  struct Case {
    const char* what;
    Status init, query, status;
  } const cases[] = {
      {"success", HQ_OK, HQ_OK, HQ_OK},
      {"init fails", HQ_E_NOMEM, HQ_OK, HQ_E_NOMEM},
      {"query fails", HQ_OK, HQ_E_RUX_NO_INTERFACE, HQ_E_RUX_NO_INTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe->initAnswer = c.init;
    probe->queryAnswer = c.query;
    SpawnedServerInit record{};
    record.hatcher = &hatcherRef;
    RuxInterface* itf = nullptr;
    ctx.resultCode = 0;
    EXPECT_EQ(shtcInfoHandOut(&ctx, kProbeClass, &record, &hatcherRef, kProbeInterface, &itf),
              c.status);
    EXPECT_EQ(ctx.resultCode, c.status);
    EXPECT_EQ(itf != nullptr, c.status == HQ_OK);
    EXPECT_EQ(probe->last()->ended.load(), c.status != HQ_OK);
    release(itf);
    EXPECT_TRUE(probe->last()->ended.load());
    EXPECT_EQ(hatcherRef.useCount.load(), 1u);
  }
  RuxInterface* itf = nullptr;
  const RuxUuid unregistered = ruxUuidFromText("00000000-0000-0000-0000-0000000000AB");
  EXPECT_EQ(shtcInfoHandOut(&ctx, unregistered, nullptr, &hatcherRef, kProbeInterface, &itf),
            HQ_E_RUX_CLASS_NOT_REGISTERED);
  EXPECT_EQ(hatcherRef.useCount.load(), 1u);
}

TEST_F(InfoObjects, PersistentServerAdminIsNotSupported) {
  RuxInterface* itf = reinterpret_cast<RuxInterface*>(marker());
  EXPECT_EQ(shtcInfoGetPersistentServerAdmin(&component, &ctx, text(u"Server"), &itf),
            HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(itf, nullptr);
  EXPECT_TRUE(posted(HQ_E_NOT_SUPPORTED));
}

}  // namespace
}  // namespace hq::testing
