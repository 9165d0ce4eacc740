// The Server Hatcher's own administration methods beside Refresh: the counter reset, the cache
// flush (the runtime's, then each cluster's availability), ending a launched server, the test of
// whether the server takes work, and RefreshApplicationServer on a configuration that is not read
// from a metadata server.
#include <gtest/gtest.h>

#include <functional>

#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/tests/admin_fixture.h"
#include "hatcher/core/tests/counted_termination.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqruxpeb.h"

namespace hq::testing {
namespace {

class AdminMethodsTest : public AdminFixture {};

TEST_F(AdminMethodsTest, ResetLeavesLaunchedAtRunningAndAbandonedAtStillRunning) {
  state.serversRunning = 3;
  state.serversLaunched = 17;
  state.serversFailed = 5;
  state.abandonedRunning = 1;
  state.abandonedTotal = 9;
  EXPECT_EQ(shtcResetPerformanceCounters(&component, &ctx), HQ_OK);
  EXPECT_EQ(state.serversLaunched, 3u);
  EXPECT_EQ(state.abandonedTotal, 1u);
  EXPECT_EQ(state.serversRunning, 3u);
  EXPECT_EQ(state.abandonedRunning, 1u);
  EXPECT_EQ(state.serversFailed, 5u) << "failures are not reset";
  // Then the runtime resets its own figures, for the hatcher's reference; the use taken for the
  // call is given back.
  EXPECT_EQ(admin.log.calls(), std::vector<std::string>{"reset"});
  EXPECT_EQ(compRef.useCount, 1u);
}

// The runtime's answers (a refusal, or none without its generic services) are the method's.
TEST_F(AdminMethodsTest, GenericAdministrationAnswersAreTheMethodsAnswers) {
  admin.answer = [](const std::string&) { return HQ_E_RUX_SERVER_NOT_RUNNING; };
  EXPECT_EQ(shtcResetPerformanceCounters(&component, &ctx), HQ_E_RUX_SERVER_NOT_RUNNING);
  EXPECT_EQ(shtcCacheFlush(&component, &ctx), HQ_E_RUX_SERVER_NOT_RUNNING);
  ctx.serverServices = nullptr;
  for (auto method : {shtcResetPerformanceCounters, shtcCacheFlush}) {
    ctx.resultCode = 0;
    EXPECT_EQ(method(&component, &ctx), HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
  }
  EXPECT_EQ(compRef.useCount, 1u);
}

class CacheFlushTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    for (RecordingCluster* cluster : {&first_, &second_}) cluster->log = &admin.log;
    plain_.cluster = &first_;  // not load-balanced: not asked
    balancedFirst_.isLoadBalanced = balancedSecond_.isLoadBalanced = balancedNoCluster_.isLoadBalanced = 1;
    balancedFirst_.cluster = &first_;
    balancedSecond_.cluster = &second_;
    setLogicalServers({&plain_, &balancedFirst_, &balancedNoCluster_, &balancedSecond_});
  }

  RecordingCluster first_{"first"}, second_{"second"};
  LogicalServerDef plain_{}, balancedFirst_{}, balancedNoCluster_{}, balancedSecond_{};
};

TEST_F(CacheFlushTest, TheRuntimeFlushesThenEveryClusterIsAvailableInOrder) {
  EXPECT_EQ(shtcCacheFlush(&component, &ctx), HQ_OK);
  EXPECT_EQ(admin.log.calls(), (std::vector<std::string>{"flush", "available first", "available second"}));
  EXPECT_EQ(compRef.useCount, 1u);
}

TEST_F(CacheFlushTest, TheFirstFailureEndsTheWalkAndFailsTheCall) {
  first_.availableAnswer = LB_E_STATE_STOPPED;
  EXPECT_EQ(shtcCacheFlush(&component, &ctx), LB_E_STATE_STOPPED);
  EXPECT_EQ(ctx.resultCode, LB_E_STATE_STOPPED);
  EXPECT_EQ(admin.log.calls(), (std::vector<std::string>{"flush", "available first"}));

  admin.log.clear();
  admin.answer = [](const std::string&) { return HQ_E_NOT_SUPPORTED; };
  EXPECT_EQ(shtcCacheFlush(&component, &ctx), HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(admin.log.calls(), std::vector<std::string>{"flush"}) << "no cluster is told after a failed flush";
}

TEST_F(CacheFlushTest, WithoutConfigurationOrDuringARefreshNothingIsFlushed) {
  struct Case {
    const char* what;
    std::function<void()> arrange, undo;
  } const cases[] = {
      {"no configuration", [this] { state.config = nullptr; }, [this] { state.config = &config; }},
      {"a refresh holds the lock", [this] { state.configLock->hqLockAcquire(1, 1); },
       [this] { state.configLock->hqLockRelease(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger.records.clear();
    c.arrange();
    EXPECT_EQ(shtcCacheFlush(&component, &ctx), SHTC_E_ADMIN_51A);
    c.undo();
    EXPECT_EQ(ctx.resultCode, SHTC_E_ADMIN_51A);
    EXPECT_TRUE(loggedOn(logger, SHTC_E_ADMIN_51A));
    EXPECT_TRUE(admin.log.calls().empty());
  }
  ASSERT_EQ(state.configLock->hqLockAcquire(1, 0), HQ_OK) << "nothing was left held";
  state.configLock->hqLockRelease();
}

// A launched server is ended by its process, even when it registered: it is not asked.
TEST_F(AdminMethodsTest, KillSpawnedServerEndsTheProcessOfThatServerOnly) {
  UnusedLaunchService service(&config, &def);
  uint8_t key[16] = {7, 7, 7, 7};
  ChildRec* child = nullptr;
  ASSERT_EQ(shtcChildCreate(&service, u"alice", nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, &child), HQ_OK);
  state.launchedServers->hqMapUnhold(child->tableNode);
  child->tableNode = nullptr;
  child->terminate = countTerminate;
  terminations = 0;

  RuxUuid id{};
  std::copy(std::begin(child->serverUuid), std::end(child->serverUuid), id.bytes);
  EXPECT_EQ(shtcKillSpawnedServer(&component, &ctx, &id), HQ_OK);
  EXPECT_EQ(terminations, 1);

  RuxUuid other = id;
  other.bytes[15] ^= 1;
  EXPECT_EQ(shtcKillSpawnedServer(&component, &ctx, &other), SHTC_E_STOP_SERVER);
  EXPECT_EQ(ctx.resultCode, SHTC_E_STOP_SERVER);
  EXPECT_TRUE(posted(SHTC_E_STOP_SERVER));
  EXPECT_EQ(terminations, 1);
}

TEST_F(AdminMethodsTest, AcceptingWorkFollowsTheHostServersStateWord) {
  struct Case {
    uint32_t word;
    Status answer;
  } const cases[] = {
      {HQ_SERVER_STATE_RUNNING, HQ_OK},
      {2, HQ_OK},
      {HQ_SERVER_STATE_PAUSED, SHTC_E_REFUSED_STATE4},
      {HQ_SERVER_STATE_PAUSING, SHTC_E_REFUSED_STATE6},
      {HQ_SERVER_STATE_STOPPING, SHTC_E_NOT_ACCEPTING_WORK},
      {9, HQ_OK},
  };
  for (const Case& c : cases) {
    runtime.state = c.word;
    EXPECT_EQ(shtcCheckAcceptingWork(&state), c.answer) << "state " << c.word;
  }
  state.serverRuntime = nullptr;
  EXPECT_EQ(shtcCheckAcceptingWork(&state), SHTC_E_NOT_ACCEPTING_WORK);
}

// Only a metadata configuration has application servers to refresh by name: any other source
// answers the plain 3 and leaves the call alone.
TEST_F(AdminMethodsTest, RefreshApplicationServerOfAnotherSourceAnswersThree) {
  for (uint32_t source : {SHTC_SOURCE_NONE, SHTC_SOURCE_LDIF, SHTC_SOURCE_LDAP, SHTC_SOURCE_LDAP_TEXT,
                          SHTC_SOURCE_METADATA_DEFAULT}) {
    state.sourceKind = source;
    EXPECT_EQ(shtcRefreshApplicationServer(&component, &ctx, text(u"Finance"), 1), 3u) << "source " << source;
    EXPECT_EQ(ctx.resultCode, 0u);
    EXPECT_TRUE(clientSink.posts.empty());
  }
  // A metadata configuration is read again through the call's metadata interface, which this
  // context does not have.
  state.sourceKind = SHTC_SOURCE_METADATA;
  EXPECT_EQ(shtcRefreshApplicationServer(&component, &ctx, text(u"Finance"), 0), SHTC_E_KVR_QUERY_FAILED);
  EXPECT_EQ(ctx.resultCode, SHTC_E_KVR_QUERY_FAILED);
}

}  // namespace
}  // namespace hq::testing
