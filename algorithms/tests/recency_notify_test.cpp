// The events the recency algorithms act on: waking waiting clients, recycling an instance at its
// server's limit, and a server's launch time counted as waiting time; the launch time's Data text.
#include <gtest/gtest.h>

#include "algorithms/tests/recency_fixture.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hq/host_event.h"
#include "hq/hqexml.h"
#include "hq/rux.h"

namespace hq::testing {
namespace {

// Gives the processor a timer wake event for the length of one test. The tests read that event to
// see whether an instance was abandoned, since a posted event is the visible sign of it.
class RecencyNotifyTest : public RecencyTest {
 protected:
  void SetUp() override {
    RecencyTest::SetUp();
    EventAttrs attrs;
    processor.timerWakeEvent = kernel.hqEventCreate(&attrs, &sink, "TimerWake");
    ASSERT_NE(processor.timerWakeEvent, nullptr);
  }
  void TearDown() override {
    // The event and the parser go before the base teardown, which still calls into the algorithm.
    // Clearing both pointers keeps that code from finding a released object.
    processor.timerWakeEvent->release();
    processor.timerWakeEvent = nullptr;
    // Null in the tests that load no parser; only the launch time test sets it.
    if (processor.xml) processor.xml->release();
    processor.xml = nullptr;
    RecencyTest::TearDown();
  }
};

TEST_F(RecencyNotifyTest, AFreedOrChangedInstanceWakesTheWaitingClientsWithCodeZero) {
  // The local variable hides the fixture's method of the same name, so the call needs "this->".
  RecencyCluster* cluster = this->cluster(true, {u"A"});
  LbConnInst* a = instance(cluster, u"A");
  // Each code returns HQ_OK, also those that post nothing, so a caller can't tell from the status
  // whether clients were woken.
  const struct {
    uint32_t code;
    bool posted;
  } cases[] = {{LB_OP_CLIENTREMOVED, true}, {LB_OP_CLEAR, true},          {LB_OP_STARTED, true},
               {LB_OP_STATUS, true},        {LB_OP_NEWPARENT, true},      {LB_OP_SHUTDOWN, false},
               {LB_OP_PROCESSENDED, false}, {LB_OP_CLIENTASSIGNED, false}, {99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // One cluster serves all the cases, so a post left from the case before would make a "not
    // posted" case fail.
    cluster->connAvailable->hqEventReset();
    EXPECT_EQ(algorithmOf(cluster)->notify(cluster, a, c.code, nullptr), HQ_OK);
    EXPECT_EQ(cluster->connAvailable->isPosted(), c.posted);
    // Starts at a value other than 0, so the check below proves that the event's code was read and
    // is 0.
    uint32_t code = 7;
    if (!c.posted) continue;
    EXPECT_EQ(cluster->connAvailable->hqEventGetCode(&code), HQ_OK);
    EXPECT_EQ(code, 0u);
  }
  EXPECT_FALSE(processor.timerWakeEvent->isPosted());
}

TEST_F(RecencyNotifyTest, AnInstanceIsAbandonedOnceItsClientsReachTheRecycleLimit) {
  struct Case {
    int32_t limit;
    int32_t totalClients;
    bool abandoned;
  };
  // A limit of 0 or less means no limit: 1000 clients on limit 0 change nothing. A limit of 3
  // leaves an instance with 2 clients running and abandons it at 3, and also at 4 if the exact
  // value was passed over.
  const Case cases[] = {{0, 1000, false}, {-3, 5, false}, {3, 2, false}, {3, 3, true}, {3, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit << " " << c.totalClients);
    // The log records and the wake event outlive a case, while the cluster is made anew for each
    // one.
    algorithmLogger.records.clear();
    processor.timerWakeEvent->hqEventReset();
    RecencyCluster* cluster = this->cluster(true, {u"A"});
    LbConnInst* a = instance(cluster, u"A");
    server(cluster, u"A")->recycleActivationLimit = c.limit;
    a->totalClients = c.totalClients;
    EXPECT_EQ(algorithmOf(cluster)->notify(cluster, a, LB_OP_CLIENTADDED, nullptr), HQ_OK);
    EXPECT_EQ(a->state, c.abandoned ? uint32_t(LB_INST_TO_CLEAR) : uint32_t(LB_INST_RUNNING));
    EXPECT_EQ(a->abandoned.get(), c.abandoned ? 1 : 0);
    EXPECT_EQ(processor.timerWakeEvent->isPosted(), c.abandoned);
    std::vector<std::u16string> debug = logged(LOG_DEBUG);
    if (c.abandoned)
      EXPECT_EQ(debug, (std::vector<std::u16string>{u"Connection h1:8590 abandoned due to passing recycle activation limit."}));
    else
      EXPECT_TRUE(debug.empty());
  }
}

TEST_F(RecencyNotifyTest, AnAbandonedProcessInstanceLowersItsParentAndMachineOnceAndNeverBelowZero) {
  struct Case {
    const char* what;
    int32_t parentClients;
    int64_t parentAbandoned;
    int32_t machineClients;
    int32_t parentAfter;
    int32_t machineAfter;
  };
  // The first report takes one client from the parent (2 to 1) and one from the machine (5 to 4).
  // When the parent already holds an abandoned process, the machine stays at 5 and only the parent
  // goes down. Counts at 0 stay at 0.
  const Case cases[] = {
      {"counted parent", 2, 0, 5, 1, 4},
      {"parent holding an abandoned process", 2, 1, 5, 1, 5},
      {"counts already 0", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecencyCluster* cluster = this->cluster(true, {u"A"});
    LbConnInst* parent = instance(cluster, u"A");
    server(cluster, u"A")->recycleActivationLimit = 1;
    parent->currentClients = c.parentClients;
    parent->abandoned.swap(0, c.parentAbandoned);
    LbMachine* machine = parent->peer->machine;
    machine->currentClients = c.machineClients;
    // A process instance on the stack, never added to the cluster, so the teardown doesn't try to
    // free it. It borrows its parent's endpoint and so falls under the server's limit of 1, which
    // its single client reaches.
    LbConnInst process{};
    process.endpoint = parent->endpoint;
    process.peer = parent->peer;
    process.parent = parent;
    process.state = LB_INST_RUNNING;
    process.totalClients = 1;
    // The second report finds the instance abandoned already and must not lower the counts again:
    // a parent at 2 ends at 1, not 0.
    for (int report = 0; report < 2; ++report)
      EXPECT_EQ(algorithmOf(cluster)->notify(cluster, &process, LB_OP_CLIENTADDED, nullptr), HQ_OK);
    EXPECT_EQ(process.state, uint32_t(LB_INST_TO_CLEAR));
    EXPECT_EQ(parent->state, uint32_t(LB_INST_RUNNING));
    EXPECT_EQ(parent->currentClients, c.parentAfter);
    EXPECT_EQ(machine->currentClients, c.machineAfter);
  }
}

TEST_F(RecencyNotifyTest, AClientAddedNeedsItsInstanceAndServer) {
  RecencyCluster* cluster = this->cluster(true, {u"A"});
  EXPECT_EQ(algorithmOf(cluster)->notify(cluster, nullptr, LB_OP_CLIENTADDED, nullptr), HQ_E_INVALID_ARG);
  // It has no endpoint, so no server and no limit can be reached from it.
  LbConnInst orphan{};
  EXPECT_EQ(algorithmOf(cluster)->notify(cluster, &orphan, LB_OP_CLIENTADDED, nullptr), HQ_E_INVALID_ARG);
}

TEST_F(RecencyNotifyTest, AServersLaunchTimeIsAddedToTheClustersWaitingTime) {
  processor.xml = static_cast<HqXml*>(kernel.hqExtLoad(u"hqexml", 6, &sink));
  ASSERT_NE(processor.xml, nullptr);
  RecencyCluster* cluster = this->cluster(false, {u"A"});
  // Frees the message itself after the call, so the block count at the end shows only what notify
  // left behind.
  auto tell = [&](const std::u16string& text) {
    RuxString* message = model().string(text);
    Status status = algorithmOf(cluster)->notify(cluster, instance(cluster, u"A"), LB_OP_SERVERDATA, message);
    ctx->ctxOps->freeString(ctx, 1, message);
    return status;
  };
  // Taken once the parser and the cluster exist; the messages that follow, accepted or refused,
  // must bring the pool back to this count.
  const size_t before = pool.live();
  // The Data element is accepted as the root and also inside a whole Server message: 1.5 and then
  // 0.25 seconds add up to 1.75.
  EXPECT_EQ(tell(u"<Data><LaunchTime>1.500000</LaunchTime></Data>"), HQ_OK);
  EXPECT_EQ(tell(u"<?xml version=\"1.0\"?><Server><PeerID>HT1_@h1</PeerID><Opcode>7</Opcode>"
                 u"<Data><LaunchTime>0.250000</LaunchTime></Data></Server>"),
            HQ_OK);
  EXPECT_DOUBLE_EQ(cluster->totalWaitingTime, 1.75);
  // Text that isn't XML is passed over with HQ_OK, but Data without a launch time is an invalid
  // argument. Neither of them, nor a null message, moves the sum from 1.75.
  EXPECT_EQ(tell(u"not a message"), HQ_OK);
  EXPECT_EQ(tell(u"<Data><Resource>r1</Resource></Data>"), HQ_E_INVALID_ARG);
  EXPECT_EQ(algorithmOf(cluster)->notify(cluster, nullptr, LB_OP_SERVERDATA, nullptr), HQ_OK);
  EXPECT_DOUBLE_EQ(cluster->totalWaitingTime, 1.75);
  EXPECT_EQ(pool.live(), before);
}

TEST_F(RecencyNotifyTest, OnlyALaunchTimeBecomesDataText) {
  RecencyAlgorithm* algo = algorithm(true);
  RuxString* text = nullptr;
  LbServerData launch{LB_SERVER_DATA_LAUNCH_TIME, 2.5};
  ASSERT_EQ(algo->formatServerData(ctx, &launch, &text), HQ_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text->text(), text->units()), u"<LaunchTime>2.500000</LaunchTime>");
  ctx->ctxOps->freeString(ctx, 1, text);
  // The variable still holds the freed text's pointer, so the null checks prove that the call
  // clears its output even when it has nothing to format.
  LbServerData other{4, 2.5};
  EXPECT_EQ(algo->formatServerData(ctx, &other, &text), HQ_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(algo->formatServerData(ctx, nullptr, &text), HQ_OK);
  EXPECT_EQ(text, nullptr);
  // An algorithm made without a cluster isn't in the fixture's list, so the test destroys it.
  algo->destroy();
}

}  // namespace
}  // namespace hq::testing
