// The poll routine on a real queue (broker_poll_fixture.h) over the MQ transport.
#include "algorithms/queueprovider/broker_tests/broker_poll_fixture.h"
#include "algorithms/queueprovider/mq_poll_queue.h"

namespace hq::testing {
namespace {

using QueueProviderBroker = BrokerPollTest;

TEST_F(QueueProviderBroker, DepthStartsSessionsAndTheStopMessagesReachTheQueue) {
  settings->minimumSessions = 2;
  settings->maximumSessions = 0;
  settings->threshold = 10;
  settings->pollingKillTimeoutMs = 30000;
  putWork(25);
  run.stopAfter = 2;
  instance->wakeupEvent->hqEventPost(0);

  EXPECT_EQ(mqtsPollQueue(instance, MqPollMode{&kBrokerCalls, false}), HQ_OK);

  // 25 waiting beyond what two sessions take: a third; three take 30, so the second poll starts none.
  EXPECT_EQ(run.depths, (std::vector<MQLONG>{25, 25}));
  EXPECT_EQ(callbacks.launches.size(), 3u);
  EXPECT_TRUE(logged(LB_E_MQ_NAME_0F).empty());
  std::vector<Read> left = drain();
  size_t work = 0;
  std::vector<Read> stops = stopsAmong(left, &work);
  EXPECT_EQ(work, 25u);
  ASSERT_EQ(stops.size(), 3u);
  for (const Read& stop : stops) {
    EXPECT_EQ(stop.body, "OBJMQ_STOP:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(stop.md.MsgType, 999999998);
    EXPECT_EQ(stop.md.Priority, 9);
    EXPECT_EQ(stop.md.Expiry, 310);
  }
  // At priority 9 they come before the work.
  EXPECT_EQ(left.front().body.rfind("OBJMQ_STOP:", 0), 0u);
}

TEST_F(QueueProviderBroker, AQueueManagerTheSettingsDoNotNameEndsThePollAtTheConnect) {
  queueManagerText = u"NOSUCHQM";
  settings->queueManager = queueManagerText.data();
  EXPECT_EQ(mqtsPollQueue(instance, MqPollMode{&kBrokerCalls, true}), LB_E_MQ_POLL_ENDED);
  EXPECT_EQ(logged(LB_E_MQ_NAME_0F), (std::vector<Logged>{{LOG_ERROR, u" Orders NOSUCHQM 2 2058"}}));
  EXPECT_TRUE(callbacks.launches.empty());
}

}  // namespace
}  // namespace hq::testing
