// Grid launches through the launch driver and the hosting program's launch on a port, with the
// grid double as hqegrid: the service's constructor, the published host the load-balancing
// record consumes, a job that never runs, a job that ends before it runs, and a callback that
// comes before the start has read its event.
#include "hatcher/core/launching/launch_wait.h"
#include "hatcher/launch/grid/tests/grid_fixture.h"

namespace hq::testing {
namespace {

class GridLaunch : public GridFixture {
 protected:
  // The grid's and the hatcher's threads are done: what they logged and freed can be read.
  void settle() {
    grid.drain();
    drain();
  }
  size_t loggedCount(uint32_t msgId, uint32_t level) const {
    va_list none{};
    std::u16string text = messageId(msgId, none);
    size_t n = 0;
    for (const LogRecord& record : logger.records) n += record.level == level && record.text == text;
    return n;
  }
  std::vector<GridLb::Call> lbCalls(const std::string& name) const {
    std::vector<GridLb::Call> out;
    for (const GridLb::Call& call : lb.calls())
      if (call.name == name) out.push_back(call);
    return out;
  }
};

// Without a port bank a grid server cannot be reached again by its clients: no service, one
// message each time a service is asked for, and the grid is not asked anything.
TEST_F(GridLaunch, NoPortBankNoServiceOneMessagePerCall) {
  shtcPortBankDestroy(&config);
  config.portBankCount = 0;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(makeService(LaunchMode::kMultiUser), nullptr);
    EXPECT_EQ(loggedCount(SHTC_MSG_GRID_UNAVAILABLE, LOG_ERROR), size_t(i));
  }
  EXPECT_EQ(grid.calls().size(), 0u);
}

// The grid kind decides the launch flags the Bridge hands its clients: a Zel grid in any case.
TEST_F(GridLaunch, ZelGridInAnyCaseSetsTheLaunchFlags) {
  struct Case {
    const char16_t* kind;
    uint32_t flags;
  } const cases[] = {
      {u"zEL", 0x80001}, {u"Zel", 0x80001}, {u"ZEL", 0x80001}, {u"Slurm", 0}, {u"Zelx", 0}, {u"Ze", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind, c.kind + std::char_traits<char16_t>::length(c.kind)));
    grid.kind = c.kind;
    LaunchService* service = makeService(LaunchMode::kPlain);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->launchFlags(), c.flags);
  }
  // The constructor's query has no client: no user is mapped, and what it got is given back.
  for (const GridDouble::Call& call : grid.calls()) {
    EXPECT_EQ(call.op, GridDouble::kInfoQuery);
    EXPECT_EQ(call.appServer, u"GridApp");
    EXPECT_EQ(call.identity, u"");
  }
}

// A multi-user server launched on its port as the balancing algorithms do: the job runs, the host
// it runs on is published under the server's key for the balancer, which takes it when it adds the
// process; the job's id is the process id the hatcher shows.
TEST_F(GridLaunch, MultiUserLaunchOnPortPublishesTheHostTheBalancerConsumes) {
  ASSERT_NE(makeService(LaunchMode::kMultiUser), nullptr);
  grid.delivery = GridDouble::Delivery::kRunAtOnce;
  grid.runHost = u"node7";
  connectBackOnAdd();
  ASSERT_EQ(launchOnPort(), HQ_OK);

  std::vector<GridLb::Call> added = lbCalls("add process");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].key, keyText(key));
  EXPECT_EQ(added[0].host, u"node7");
  EXPECT_FALSE(published(key)) << "the balancer took the host: nothing is left under the key";
  std::vector<GridDouble::Job> jobs = grid.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].hostList, u"node1,node2") << "the cluster's servers, when the launch names no host";
  EXPECT_TRUE(withChild(key, [&](GridChildRec* child) {
    EXPECT_EQ(child->childId, jobs[0].childId);
    EXPECT_EQ(std::u16string(child->processIdText, child->processIdLength), jobs[0].idText);
    EXPECT_EQ(std::u16string(child->executionHost, child->executionHostLength), u"node7");
  }));
}

// A job the grid never runs: the launch gives up after the launch time-out, ends the job, tells
// the balancer that no server came, and the server leaves the table.
TEST_F(GridLaunch, JobThatNeverRunsEndsWithNoHostForTheRequest) {
  ASSERT_NE(makeService(LaunchMode::kMultiUser), nullptr);
  startWorker();
  def.launchTimeoutMs = 100;
  EXPECT_EQ(launchOnPort(), LB_E_NO_HOST_FOR_REQUEST);

  std::vector<GridDouble::Job> jobs = grid.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].ended);
  std::vector<GridLb::Call> ended = lbCalls("end pending launch");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].status, LB_E_SERVER_UNAVAILABLE);
  EXPECT_TRUE(lbCalls("add process").empty());
  settle();
  EXPECT_EQ(loggedCount(SHTC_E_GRID_34A, LOG_ERROR), 2u);
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(grid.liveSessions(), 0);
}

// A job that ends before it ever ran wakes its launch with its end status at once (no waiting for
// the time-out), and nothing is published for it.
TEST_F(GridLaunch, JobEndingBeforeItRanReturnsItsEndStatus) {
  ASSERT_NE(makeService(LaunchMode::kMultiUser), nullptr);
  startWorker();
  def.launchTimeoutMs = 60000;
  grid.delivery = GridDouble::Delivery::kEndAtOnce;
  grid.exitStatus = 3;
  EXPECT_EQ(launchOnPort(), HQ_E_SERVER_ENDED);

  settle();
  EXPECT_TRUE(lbCalls("add process").empty());
  EXPECT_FALSE(published(key));
  EXPECT_GE(loggedCount(SHTC_MSG_LAUNCH_FAILED, LOG_ERROR), 1u);
  EXPECT_EQ(grid.count(GridDouble::kJobStatus), 1u) << "the end asked the grid how the job ended";
  EXPECT_EQ(tableCount(), 0u);
}

// The grid calls back as soon as the submit returned, before the launch has read its start event:
// every launch still sees its job run, publishes its host and leaves nothing behind once stopped.
TEST_F(GridLaunch, CallbackBeforeTheStartReadsItsEventThousandTimes) {
  ASSERT_NE(makeService(LaunchMode::kMultiUser), nullptr);
  startWorker();
  grid.delivery = GridDouble::Delivery::kRunAtOnce;
  connectBackOnAdd();
  constexpr int kLaunches = 1000;
  for (int i = 0; i < kLaunches; ++i) {
    ASSERT_EQ(launchOnPort(), HQ_OK) << "launch " << i;
    ASSERT_TRUE(shtcLaunchedServerDrop(&state, key)) << "launch " << i;
  }
  settle();
  EXPECT_EQ(lbCalls("add process").size(), size_t(kLaunches));
  for (const GridLb::Call& call : lbCalls("add process")) ASSERT_EQ(call.host, u"node1");
  EXPECT_EQ(tableCount(), 0u);
  EXPECT_EQ(grid.liveHandles(), 0);
  EXPECT_EQ(grid.liveSessions(), 0);
}

}  // namespace
}  // namespace hq::testing
