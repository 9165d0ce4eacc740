// The poll threads: one per instance whose transport has a provider, held until the cluster
// starts; the sessions' ends that lower their own instance's count and wake its thread; the stop
// handshake of the teardown; and the transports without a provider.
#include <gtest/gtest.h>

#include "algorithms/pickqueue/tests/mq_fixture.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/processor/counters/lb_counters.h"
#include "hq/host_thread.h"

namespace hq::testing {
namespace {

// Takes pick-queue clusters through clusterStart, the LB_OP_CLUSTERSTART notify and the teardown,
// and checks what the polling threads did at each stage. clusterStart makes a thread and finds its
// provider, the notify lets the provider's routine run, and a shutdown notify or the teardown
// stops it. The fixture's providers count runs, wakes, stops and releases over all the instances
// they serve, so two polled instances add up in one counter. The threads move started and the wake
// counter on their own time, so tests wait for them with eventually before relying on them.
TEST_F(MqPollingTest, APollThreadWaitsForTheClusterStartThenRunsTheRoutineUntilTheStop) {
  localProvider.sessions = 2;
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"mqseries"), Entry(kHost, u"h1")}});
  MqConnInst* polled = instance(c, 0);
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  ASSERT_NE(polled->pollThread, nullptr);
  EXPECT_EQ(polled->provider, &localProvider);
  EXPECT_EQ(localProvider.runs.load(), 0) << "the thread is held until the cluster starts";

  // clusterStart only creates the thread; this notify, with a null instance for the whole cluster,
  // is the step that lets it go on to the provider's routine.
  EXPECT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  ASSERT_TRUE(eventually([&] { return polled->started.load() == 1; }));
  // The count equals localProvider.sessions, and is read only once started shows that the routine
  // has run.
  EXPECT_EQ(polled->sessionCount.get(), 2);

  EXPECT_EQ(teardown(c), HQ_OK);
  EXPECT_EQ(localProvider.stops.load(), 1);
  EXPECT_EQ(localProvider.releases.load(), 1);
  EXPECT_EQ(polled->pollThread, nullptr);
  EXPECT_EQ(polled->provider, nullptr);
  // The events are pointers joined with ||, so this holds only if all three are null.
  EXPECT_FALSE(polled->startEvent || polled->endEvent || polled->wakeupEvent);
  EXPECT_EQ(polled->sessionCount.marker, 0u);
  EXPECT_EQ(logged(LOG_TRACE).back(), u"Polling thread destroyed");
}

TEST_F(MqPollingTest, ASessionsEndLowersItsOwnInstancesCountNeverBelowZeroAndWakesItsThread) {
  localProvider.sessions = 2;
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"mqseries")}, {Entry(kTransport, u"mqseries")}});
  MqConnInst* first = instance(c, 0);
  MqConnInst* second = instance(c, 1);
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  ASSERT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  ASSERT_TRUE(eventually([&] { return first->started.load() && second->started.load(); }));

  // The processor tells the end of a session by its process instance or by its parent.
  MqConnInst* ofSecond = session(second);
  // Only the parent of the ended session may change: second goes from 2 to 1 while first stays at
  // 2.
  EXPECT_EQ(algorithmOf(c)->notify(c, ofSecond, LB_OP_CLEAR, nullptr), HQ_OK);
  EXPECT_EQ(first->sessionCount.get(), 2);
  EXPECT_EQ(second->sessionCount.get(), 1);
  // Both threads run on localProvider, so a total of exactly 1 shows that one session's end woke
  // one thread.
  ASSERT_TRUE(eventually([&] { return localProvider.wakes.load() == 1; }));

  // Here the parent itself is passed. Three ends meet a count of 1: the first takes it to 0 and
  // the other two must leave it there.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(algorithmOf(c)->notify(c, second, LB_OP_CLEAR, nullptr), HQ_OK);
  EXPECT_EQ(second->sessionCount.get(), 0);
  EXPECT_EQ(first->sessionCount.get(), 2);
  // The three ends need to add at least one wake to the earlier one; how many wakes they give
  // together is left open.
  ASSERT_TRUE(eventually([&] { return localProvider.wakes.load() >= 2; }));

  EXPECT_EQ(algorithmOf(c)->notify(c, first, LB_OP_CLEAR, nullptr), HQ_OK);
  EXPECT_EQ(first->sessionCount.get(), 1);
  // An end that names no instance has no count to lower, and is still answered with HQ_OK.
  EXPECT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLEAR, nullptr), HQ_OK);

  EXPECT_EQ(teardown(c), HQ_OK);
  EXPECT_EQ(localProvider.stops.load(), 2);
  EXPECT_EQ(localProvider.releases.load(), 2);
}

// The processor's begin-stop tells the cluster LB_OP_SHUTDOWN without an instance: every thread
// ends its sessions then, while their ends still reach notify, and the later teardown finds none
// left to stop. A second begin-stop finds nothing to do.
TEST_F(MqPollingTest, TheBeginStopEndsEveryThreadBeforeTheTeardown) {
  localProvider.sessions = 2;
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"mqseries")}, {Entry(kTransport, u"mqseries")}});
  MqConnInst* first = instance(c, 0);
  MqConnInst* second = instance(c, 1);
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  ASSERT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  ASSERT_TRUE(eventually([&] { return first->started.load() && second->started.load(); }));

  EXPECT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_SHUTDOWN, nullptr), HQ_OK);
  // The stops are read without eventually, so the notify has to return only after both threads
  // were stopped.
  EXPECT_EQ(localProvider.stops.load(), 2);
  EXPECT_EQ(first->pollThread, nullptr);
  EXPECT_EQ(second->pollThread, nullptr);
  // A session's end after the stop still lowers its instance's count.
  EXPECT_EQ(algorithmOf(c)->notify(c, session(first), LB_OP_CLEAR, nullptr), HQ_OK);
  // The count outlives its thread: 2 sessions less the one just ended leaves 1.
  EXPECT_EQ(first->sessionCount.get(), 1);
  // Were this second shutdown to stop anything again, the total of 2 stops checked after the
  // teardown would be exceeded.
  EXPECT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_SHUTDOWN, nullptr), HQ_OK);

  EXPECT_EQ(teardown(c), HQ_OK);
  EXPECT_EQ(localProvider.stops.load(), 2);
  EXPECT_EQ(localProvider.releases.load(), 2);
  EXPECT_FALSE(first->startEvent || first->endEvent || first->wakeupEvent);
}

TEST_F(MqPollingTest, TeardownReleasesTheEventsOfTheSessionsProcessInstancesToo) {
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"mqseries")}});
  MqConnInst* polled = instance(c, 0);
  withProcessList(polled);
  LbConnInst* made = nullptr;
  const uint8_t uuid[16] = {1, 2, 3};
  // The parent's lock is held while the process instance is added to it, and given back before the
  // cluster starts.
  ASSERT_EQ(lbalgConnInstLock(polled, 1, 1, 0), HQ_OK);
  ASSERT_EQ(lbalgAddProcInst(&processor, polled, uuid, &made), HQ_OK);
  ASSERT_EQ(lbalgConnInstUnlock(polled, 0), HQ_OK);
  // lbalgAddProcInst hands back the base type; the cast is needed to reach the three events.
  auto* session = static_cast<MqConnInst*>(made);
  ASSERT_TRUE(session->startEvent && session->endEvent && session->wakeupEvent);
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  ASSERT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  EXPECT_EQ(teardown(c), HQ_OK);
  // The process instance is read after the teardown, so this relies on the teardown releasing the
  // events but not the record itself.
  EXPECT_FALSE(session->startEvent || session->endEvent || session->wakeupEvent);
}

TEST_F(MqPollingTest, AThreadThatOutlivesTheBoundKeepsWhatItReadsUntilALaterTeardown) {
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"mqseries"), Entry(kQueue, u"WORK.IN")}});
  MqConnInst* polled = instance(c, 0);
  // With no margin the teardown gives up at once on a thread that has not ended, which is the 0
  // seconds in the logged message.
  algorithmOf(c)->threadEndMarginMs = 0;
  // Keeps the provider's routine from returning when it is asked to stop, so the thread is still
  // alive when the wait runs out.
  localProvider.holdAtStop = true;
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  ASSERT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  ASSERT_TRUE(eventually([&] { return polled->started.load() == 1; }));

  EXPECT_EQ(teardown(c), HQ_E_TIMEOUT);
  EXPECT_EQ(logged(LOG_ERROR), (std::vector<std::u16string>{
                                   u"Server QA: the polling thread did not end within 0 seconds; its records are kept."}));
  EXPECT_NE(polled->pollThread, nullptr);
  EXPECT_EQ(polled->provider, &localProvider);
  // The thread is still inside the provider's routine, so the provider must not be released under
  // it.
  EXPECT_EQ(localProvider.releases.load(), 0);
  // The queue name belongs to the settings the thread still reads, so the timed-out teardown has
  // to leave it in place.
  EXPECT_EQ(std::u16string(server(c, 0)->settings.queue), u"WORK.IN");
  // Releasing the instance succeeds here but must leave its events alone while the thread lives.
  EXPECT_EQ(algorithmOf(c)->releaseConnInst(polled), HQ_OK);
  EXPECT_TRUE(polled->startEvent && polled->endEvent && polled->wakeupEvent) << "the thread still waits on them";

  localProvider.holdAtStop = false;
  // The margin is still 0, so the next teardown could time out as well; waiting for endEvent first
  // makes sure the thread has reached its end.
  ASSERT_TRUE(eventually([&] { return polled->endEvent->isPosted(); }));
  EXPECT_EQ(algorithmOf(c)->clusterTeardown(ctx, c), HQ_OK);
  EXPECT_EQ(polled->pollThread, nullptr);
  EXPECT_EQ(localProvider.releases.load(), 1);
  EXPECT_FALSE(polled->startEvent || polled->endEvent || polled->wakeupEvent);
  // The settings' strings go only now, in the teardown that found the thread ended.
  EXPECT_EQ(server(c, 0)->settings.queue, nullptr);
}

TEST_F(MqPollingTest, TeardownOfAThreadThatNeverStartedOpensItsGateAndStillWaitsForItsEnd) {
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"websphere")}});
  MqConnInst* polled = instance(c, 0);
  // No LB_OP_CLUSTERSTART follows, so startEvent stays unposted and the thread waits at its gate
  // until the teardown.
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  ASSERT_NE(polled->pollThread, nullptr);
  // This transport selects clientProvider, where the mqseries instances of the other tests get
  // localProvider.
  EXPECT_EQ(polled->provider, &clientProvider);
  EXPECT_FALSE(polled->startEvent->isPosted());

  EXPECT_EQ(teardown(c), HQ_OK);
  EXPECT_EQ(polled->pollThread, nullptr);
  EXPECT_EQ(clientProvider.runs.load(), 0) << "no session is started for a cluster that is going";
  // The provider was taken when the thread was made, so it is released even though its routine
  // never ran.
  EXPECT_EQ(clientProvider.releases.load(), 1);
  std::vector<std::u16string> trace = logged(LOG_TRACE);
  // Guards the index below: size() is unsigned, so with a single record size() - 2 would wrap
  // round to a huge number.
  ASSERT_GE(trace.size(), 2u);
  // The shutting down message comes before the destroyed one, which shows that the gate was opened
  // and the thread's end awaited before it was destroyed.
  EXPECT_EQ(trace[trace.size() - 2], u"Polling thread shutting down.");
  EXPECT_EQ(trace.back(), u"Polling thread destroyed");
}

TEST_F(MqPollingTest, ATransportWithoutAProviderGetsNoThreadAndNoMessage) {
  // Two ways to have no provider: the first instance names a transport that has none, the second
  // sets no transport at all.
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"MSMQ")}, {}});
  // Taken after the cluster is made, so the later comparison covers only the loads clusterStart
  // would cause.
  int loads = kernel.extensionLoads.load();
  algorithmLogger.records.clear();
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  EXPECT_EQ(instance(c, 0)->pollThread, nullptr);
  EXPECT_EQ(instance(c, 1)->pollThread, nullptr);
  EXPECT_EQ(kernel.extensionLoads.load(), loads);
  EXPECT_TRUE(algorithmLogger.records.empty());
  EXPECT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  EXPECT_EQ(teardown(c), HQ_OK);
  EXPECT_FALSE(instance(c, 0)->startEvent || instance(c, 1)->wakeupEvent);
}

TEST_F(MqPollingTest, AProviderThatCannotBeLoadedIsAnErrorNamingTheTransportAndTheModule) {
  kernel.extensions[u"hqqueuejms"] = nullptr;  // a module folder without it
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"JMS")}, {Entry(kTransport, u"mqseries")}});
  algorithmLogger.records.clear();
  // A provider that fails to load costs only its own instance the polling; clusterStart still
  // succeeds for the cluster.
  ASSERT_EQ(algorithmOf(c)->clusterStart(c), HQ_OK);
  EXPECT_EQ(instance(c, 0)->pollThread, nullptr);
  EXPECT_EQ(instance(c, 0)->provider, nullptr);
  EXPECT_EQ(logged(LOG_ERROR), (std::vector<std::u16string>{
                                   u"Server QA: the queue provider hqqueuejms of transport JMS cannot be loaded; the "
                                   u"queue is not polled."}));
  EXPECT_NE(instance(c, 1)->pollThread, nullptr) << "the other instance still polls";
  EXPECT_EQ(algorithmOf(c)->notify(c, nullptr, LB_OP_CLUSTERSTART, nullptr), HQ_OK);
  ASSERT_TRUE(eventually([&] { return instance(c, 1)->started.load() == 1; }));
  EXPECT_EQ(teardown(c), HQ_OK);
  // Only the second instance had a thread, so a single stop is counted for two instances.
  EXPECT_EQ(localProvider.stops.load(), 1);
}

}  // namespace
}  // namespace hq::testing
