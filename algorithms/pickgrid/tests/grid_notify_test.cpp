// What the grid algorithm does with the cluster's events, and its properties and cluster start.
#include <deque>
#include <thread>

#include "balancer/processor/counters/lb_counters.h"
#include "hq/host_event.h"
#include "hq/hqexml.h"
#include "algorithms/pickgrid/tests/grid_fixture.h"

namespace hq::testing {
namespace {

using GridNotifyTest = GridTest;

// A pooled grid-launched instance follows its processes (a process instance's events count on its
// parent); the events that free room wake the waiting clients.
TEST_F(GridNotifyTest, PooledCountersFollowTheEventsNeverBelowZero) {
  GridCluster* c = cluster({u"h1"}, {.pooled = true, .firstGridNode = 0});
  GridConnInst* a = instance(c, u"h1");
  a->starting = 1;
  GridConnInst process;
  process.parent = a;
  process.totalClients = 1;
  const struct {
    LbConnInst* instance;
    uint32_t code;
    GridCounters after;
    bool posted;
  } steps[] = {
      {&process, LB_OP_PROCESSADDED, {0, 0, 0, 1}, true},
      {&process, LB_OP_CLIENTADDED, {0, 1, 0, 0}, false},  // the process's first client takes it
      {&process, LB_OP_CLIENTREMOVED, {0, 0, 1, 0}, true},
      {a, LB_OP_CLIENTADDED, {0, 1, 0, 0}, false},
      {a, LB_OP_CLEAR, {0, 1, 0, 0}, false},
      {a, LB_OP_STARTED, {0, 1, 0, 1}, true},
      {a, LB_OP_REGISTERED, {0, 1, 0, 2}, true},
      {&process, LB_OP_PROCESSENDED, {0, 1, 0, 2}, false},
  };
  for (const auto& step : steps) {
    c->connAvailable->hqEventReset();
    EXPECT_EQ(algorithmOf(c)->notify(c, step.instance, step.code, nullptr), HQ_OK);
    EXPECT_EQ(countersOf(a), step.after) << "code " << step.code;
    EXPECT_EQ(c->connAvailable->isPosted(), step.posted) << "code " << step.code;
  }
  EXPECT_TRUE(logged(LOG_TRACE, u"Pooled instance (EP1_!HTLS1h1_@h1) started, ready:1, starting:0, avail:0, inuse:1"));
}

// Every way a process fails lets its count go, so a host is never left "starting" or
// "initialising" for good: a launch that failed before its process started, a process reported
// started twice (counted once) that ended before its client, a process that started and whose
// launch then failed (its client could not be handed to it). More failures than a host may start
// at once leave it choosable.
TEST_F(GridNotifyTest, EveryFailureLetsItsCountGo) {
  GridCluster* c = cluster({u"h1"}, {.pooled = true, .firstGridNode = 0});
  GridConnInst* a = instance(c, u"h1");
  std::deque<GridConnInst> processes;
  for (int launch = 0; launch < 6; ++launch) {
    ASSERT_EQ(choose(c), u"h1") << "launch " << launch;
    EXPECT_EQ(countersOf(a), (GridCounters{1, 0, 0, 0}));
    GridConnInst& process = processes.emplace_back();
    process.parent = a;
    if (launch % 3 != 0) {
      EXPECT_EQ(algorithmOf(c)->notify(c, &process, LB_OP_PROCESSADDED, nullptr), HQ_OK);
      EXPECT_EQ(algorithmOf(c)->notify(c, &process, LB_OP_REGISTERED, nullptr), HQ_OK);
      EXPECT_EQ(countersOf(a), (GridCounters{0, 0, 0, 1}));
    }
    const uint32_t end = launch % 3 == 1 ? LB_OP_PROCESSENDED : LB_OP_STATUS;
    EXPECT_EQ(algorithmOf(c)->notify(c, &process, end, nullptr), HQ_OK);
    EXPECT_EQ(countersOf(a), (GridCounters{0, 0, 0, 0})) << "launch " << launch;
  }
}

TEST_F(GridNotifyTest, CountersChangeOnlyForAPooledGridLaunchedCluster) {
  for (GridSetup setup : {GridSetup{.pooled = false}, GridSetup{.gridLaunch = false, .pooled = true}}) {
    GridCluster* c = cluster({u"h1"}, setup);
    EXPECT_EQ(algorithmOf(c)->notify(c, instance(c, u"h1"), LB_OP_STARTED, nullptr), HQ_OK);
    EXPECT_EQ(countersOf(instance(c, u"h1")), (GridCounters{0, 0, 0, 0}));
  }
}

// Reports change the counters on their threads while choices read them: the counters are atomics.
TEST_F(GridNotifyTest, CountersTakeReportsFromSeveralThreads) {
  GridCluster* c = cluster({u"h1"}, {.pooled = true, .firstGridNode = 0});
  GridConnInst* a = instance(c, u"h1");
  a->starting = 4000;
  std::vector<std::thread> reporters;
  for (int t = 0; t < 4; ++t)
    reporters.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) algorithmOf(c)->notify(c, a, LB_OP_STARTED, nullptr);
    });
  for (int i = 0; i < 50; ++i) choose(c);
  for (std::thread& reporter : reporters) reporter.join();
  EXPECT_EQ(countersOf(a), (GridCounters{0, 0, 0, 4000}));
}

TEST_F(GridNotifyTest, ALaunchTimeAddsToTheWaitingTimeAndBecomesDataText) {
  GridCluster* c = cluster({u"h1"});
  processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
  ASSERT_NE(processor.xml, nullptr);
  RuxString* message = model().string(u"<Data><LaunchTime>1.500000</LaunchTime></Data>");
  EXPECT_EQ(algorithmOf(c)->notify(c, instance(c, u"h1"), LB_OP_SERVERDATA, message), HQ_OK);
  EXPECT_DOUBLE_EQ(c->totalWaitingTime, 1.5);
  ctx->ctxOps->freeString(ctx, 1, message);
  processor.xml->release();
  processor.xml = nullptr;

  LbServerData data;
  data.value = 2.25;
  RuxString* text = nullptr;
  ASSERT_EQ(algorithmOf(c)->formatServerData(ctx, &data, &text), HQ_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text->text(), text->units()), u"<LaunchTime>2.250000</LaunchTime>");
  ctx->ctxOps->freeString(ctx, 1, text);
}

TEST_F(GridNotifyTest, PropertiesSetTheClusterAndItsServers) {
  GridCluster* c = cluster({u"h1"}, {.gridLaunch = true}, -1, 1500);
  GridAlgorithm* algo = algorithmOf(c);
  EXPECT_TRUE(c->useGrid);
  EXPECT_TRUE(algo->flags & LBALG_GRID);
  EXPECT_EQ(c->lsfTimeoutMs, 1500u);
  EXPECT_EQ(c->session.timeOutMilliseconds, 1500u);
  auto* server = static_cast<GridServer*>(c->servers[0]);
  EXPECT_EQ(server->maxProcesses, -1);
  EXPECT_FALSE(algo->flags & LBALG_PRESTART);
  EXPECT_EQ(algo->setServerProperty(ctx, option(LB_KEY_LB_MIN_SERVERS, 2), server), HQ_OK);
  EXPECT_EQ(server->minServers, 2u);
  EXPECT_TRUE(algo->flags & LBALG_PRESTART);
  EXPECT_EQ(algo->setServerProperty(ctx, option(LB_KEY_LB_REPO_TIMEOUT, 4000), server), HQ_OK);
  EXPECT_EQ(server->availabilityTimeoutMs, 4000u);
  EXPECT_EQ(server->launchTimeoutSeconds, 4u);
  EXPECT_EQ(algo->setServerProperty(ctx, option(LB_KEY_LB_REPO_TIMEOUT, 0), server), HQ_OK);
  EXPECT_EQ(server->availabilityTimeoutMs, 0xFFFFFFFFu);
  EXPECT_EQ(algo->setServerProperty(ctx, option(LB_KEY_LB_MAX_SERVERS, 0), server), HQ_OK);
  EXPECT_EQ(server->maxProcesses, 0);
  EXPECT_EQ(messages(algorithmLogger, LB_MSG_MAX_ZERO).size(), 1u);

  GridCluster* plain = cluster({u"h1"}, {.gridLaunch = false});
  EXPECT_FALSE(plain->useGrid);
  EXPECT_FALSE(algorithmOf(plain)->flags & LBALG_GRID);
}

// A pooled grid-launched cluster hands its next client to a free process: its start asks for the
// placement's reuse, which a cluster that is not both pooled and grid-launched does not get.
TEST_F(GridNotifyTest, APooledGridClusterReusesItsFreeProcesses) {
  const struct {
    bool pooled, gridLaunch, reuses;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pooled << c.gridLaunch);
    GridCluster* made = cluster({u"h1"}, {.gridLaunch = c.gridLaunch, .pooled = c.pooled});
    EXPECT_EQ(bool(algorithmOf(made)->flags & LBALG_PRESTART), c.reuses);
  }
}

// The start reads the application server's grid settings and marks the logical server; a user
// map is made only for a grid-launched cluster with user affinity; settings that cannot be read
// refuse the cluster.
TEST_F(GridNotifyTest, TheStartReadsTheApplicationServersGridSettings) {
  GridCluster* c = cluster({u"h1"}, {.userAffinity = true});
  EXPECT_TRUE(c->definition->gridStarted);
  ASSERT_EQ(grid.calls(GridDouble::kInfoQuery).size(), 1u);
  EXPECT_EQ(grid.calls(GridDouble::kInfoQuery)[0].appServer, u"GridApp");
  EXPECT_TRUE(c->parsedValid);
  EXPECT_NE(c->userMap, nullptr);
  EXPECT_TRUE(
      logged(LOG_DEBUG, u"No grid server defined in metadata.  Using Grid Server defined in application server."));
  EXPECT_EQ(cluster({u"h1"}, {.gridLaunch = false, .userAffinity = true})->userMap, nullptr);

  GridCluster* refused = cluster({u"h1"});
  tearDown(refused);
  grid.answers[GridDouble::kInfoQuery] = HQ_E_VALUE_NOT_FOUND;
  GridAlgorithm* algo = algorithm();
  refused->algorithm = algo;
  EXPECT_EQ(algo->clusterStart(refused), LB_E_GRID_REDIRECT);
  EXPECT_EQ(messages(algorithmLogger, LB_E_GRID_REDIRECT).size(), 1u);
  EXPECT_FALSE(refused->parsedValid);
  algo->clusterTeardown(ctx, refused);
  algo->destroy();
  refused->algorithm = nullptr;
}

}  // namespace
}  // namespace hq::testing
