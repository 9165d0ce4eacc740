// A launch whose start waits for its server runs on the launch pool while its client is parked:
// the entry parks the client and queues the launch; the pool's run takes the entry's locks again,
// launches, leaves the outcome for the entry's next run and resumes the client once; the
// connection is held from the queueing to the resume. A launch that does not wait, a client the
// listener cannot resume and a pool that refuses the item launch on the entry's thread.
#include <vector>

#include "hatcher/core/bridge/tests/bridge_entry_fixture.h"

namespace hq::testing {
namespace {

// Keeps what it is given until the test runs it.
class HeldLaunches final : public WorkerPool {
 public:
  void release() override {}
  Status queue(void* item, uint64_t, uint64_t, StatusSink*) override {
    if (refusal != HQ_OK) return refusal;
    items.push_back(item);
    return HQ_OK;
  }
  Status shutdown(uint64_t, uint64_t, uint64_t) override { return HQ_OK; }

  std::vector<void*> items;
  Status refusal = HQ_OK;
};

int resumes = 0;

class BridgeLaunchAside : public BridgeEntryFixture {
 protected:
  void SetUp() override {
    BridgeEntryFixture::SetUp();
    resumes = 0;
    state.launchPool = &pool;
    service.waits = true;
    authenticate(u"alice");
    conversation.resume = [](BridgeConversation*) { ++resumes; };
    conversation.obtainServer = shtcBridgeLaunch;
  }
  void TearDown() override {
    state.launchPool = nullptr;
    BridgeEntryFixture::TearDown();
  }
  // The pool's thread runs the one launch queued.
  void runQueued() {
    ASSERT_EQ(pool.items.size(), 1u);
    completion.complete = [](WorkCompletion*) -> Status { return HQ_OK; };
    EXPECT_EQ(shtcBridgeLaunchWorker(&state, pool.items.front(), &pool, &completion), HQ_OK);
    pool.items.clear();
  }

  HeldLaunches pool;
  WorkCompletion completion;
};

TEST_F(BridgeLaunchAside, TheClientIsParkedAndResumedWithTheLaunchsOutcome) {
  struct Case {
    const char* name;
    Status launch;
    Status outcome;
  } const cases[] = {
      {"launched", HQ_OK, HQ_OK},
      {"failed", HQ_E_NOMEM, HQ_E_SERVER_ENDED},  // as a cluster member's launch here
      {"no host", LB_E_NO_HOST_FOR_REQUEST, LB_E_NO_HOST_FOR_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.seen = LaunchSeen{};
    service.failWith = c.launch;
    resumes = 0;
    conversation.obtainServer = shtcBridgeLaunch;
    EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_E_BRIDGE_PARKED);
    EXPECT_FALSE(service.seen.called) << "nothing is launched on the listener's thread";
    EXPECT_EQ(conversation.obtainServer, &shtcBridgeLaunchOutcome);
    EXPECT_EQ(connection.refs, 2) << "held while the launch runs aside";
    EXPECT_EQ(resumes, 0);

    runQueued();
    EXPECT_TRUE(service.seen.called);
    EXPECT_EQ(service.seen.conversation, &conversation);
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(connection.refs, 1);
    EXPECT_EQ(conversation.finalStatus, HQ_OK) << "the refusal is the entry's next run's";
    EXPECT_EQ(conversation.obtainServer(&conversation, &ctx), c.outcome);
  }
  service.failWith = HQ_OK;
}

TEST_F(BridgeLaunchAside, AConfigurationReplacedMeanwhileRefusesTheClientWhenItsEntryRunsAgain) {
  EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_E_BRIDGE_PARKED);
  state.generation.store(2);
  runQueued();
  state.generation.store(1);
  EXPECT_FALSE(service.seen.called);
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(conversation.finalStatus, HQ_OK) << "not ended from the pool's thread";
  EXPECT_EQ(conversation.obtainServer(&conversation, &ctx), SHTC_E_NOT_ACCEPTING_WORK);
  ASSERT_NE(conversation.replySink, nullptr) << "what the client is told";
}

TEST_F(BridgeLaunchAside, OtherwiseTheLaunchRunsOnTheEntrysThread) {
  struct Case {
    const char* name;
    bool waits;
    bool resumable;
    Status refusal;
  } const cases[] = {
      {"a start that does not wait", false, true, HQ_OK},
      {"a client that cannot be resumed", true, false, HQ_OK},
      {"a pool that refuses", true, true, HQ_E_POOL_SHUT_DOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.seen = LaunchSeen{};
    service.waits = c.waits;
    pool.refusal = c.refusal;
    if (!c.resumable) conversation.resume = nullptr;
    EXPECT_EQ(shtcBridgeLaunch(&conversation, &ctx), HQ_OK);
    EXPECT_TRUE(service.seen.called);
    EXPECT_EQ(conversation.obtainServer, &shtcBridgeLaunch);
    EXPECT_TRUE(pool.items.empty());
    EXPECT_EQ(connection.refs, 1);
    conversation.resume = [](BridgeConversation*) { ++resumes; };
  }
  EXPECT_EQ(resumes, 0);
}

}  // namespace
}  // namespace hq::testing
