// The poll routine on a real queue: the private RabbitMQ node of tests/e2e/rabbitmq.py, the queue
// manager "HQTEST". Work messages put beforehand give the depth; the routine's MQ calls go to the
// project's MQI library, each inquiry then waking the routine for its next poll or asking it to
// stop, so no poll waits for PollingTimeout. The stop messages are read back from the queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/tests/poll_fixture.h"
#include "platform/mqi/broker_tests/mqi_client.h"

namespace hq::testing {
namespace {

using namespace hq::mqitest;

// The library's calls, with the inquiries scripted: after the n-th the routine stops, before it
// it is woken for the next poll; the sessions end at the disconnect.
struct Script {
  MqConnInst* instance = nullptr;
  size_t stopAfter = 1;
  std::vector<MQLONG> depths;
};
Script* script = nullptr;

void inquire(MQHCONN hconn, MQHOBJ hobj, MQLONG selectorCount, PMQLONG selectors, MQLONG intAttrCount,
             PMQLONG intAttrs, MQLONG charAttrLength, PMQCHAR charAttrs, PMQLONG compCode, PMQLONG reason) {
  MQINQ(hconn, hobj, selectorCount, selectors, intAttrCount, intAttrs, charAttrLength, charAttrs, compCode, reason);
  script->depths.push_back(*compCode == MQCC_OK ? intAttrs[0] : -1);
  if (script->depths.size() >= script->stopAfter) script->instance->pollStopRequested.store(1);
  script->instance->wakeupEvent->hqEventPost(0);
}

void disconnectAll(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason) {
  MQDISC(hconn, compCode, reason);
  script->instance->sessionCount.value.store(0);
}

const MqCalls kBrokerCalls{MQCONNX, MQOPEN, inquire, MQPUT, MQCLOSE, disconnectAll, hq::mqi::lastErrorText};

class QueueProviderBroker : public PollTest {
 protected:
  void SetUp() override {
    PollTest::SetUp();
    ASSERT_NE(std::getenv("HQ_MQ_SETTINGS"), nullptr) << "run under tests/e2e/rabbitmq.py";
    queueName = freshQueueName("poll");
    queueManagerText = u"HQTEST";
    queueText.assign(queueName.begin(), queueName.end());
    settings->queueManager = queueManagerText.data();
    settings->queue = queueText.data();
    run.instance = instance;
    script = &run;
  }
  void TearDown() override {
    script = nullptr;
    PollTest::TearDown();
  }

  // Work messages on the queue, put on a connection of the test's own, let go before the
  // routine connects on this thread.
  void putWork(int count) {
    MQHCONN hconn = MQHC_UNUSABLE_HCONN;
    ASSERT_EQ(connectQueueManager(&hconn).compCode, MQCC_OK) << hq::mqi::lastErrorText();
    MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
    ASSERT_EQ(openQueue(hconn, queueName, MQOO_OUTPUT, &hobj).compCode, MQCC_OK);
    for (int i = 0; i < count; ++i) ASSERT_EQ(putText(hconn, hobj, "work " + std::to_string(i)).compCode, MQCC_OK);
    disconnect(&hconn);
  }

  struct Read {
    MQMD md;
    std::string body;
  };
  // Every message left on the queue, taken off it.
  std::vector<Read> drain() {
    std::vector<Read> out;
    MQHCONN hconn = MQHC_UNUSABLE_HCONN;
    EXPECT_EQ(connectQueueManager(&hconn).compCode, MQCC_OK) << hq::mqi::lastErrorText();
    MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
    EXPECT_EQ(openQueue(hconn, queueName, MQOO_INPUT_SHARED, &hobj).compCode, MQCC_OK);
    for (;;) {
      Read read{{MQMD_DEFAULT}, {}};
      if (getText(hconn, hobj, &read.body, -2, &read.md).compCode != MQCC_OK) break;
      out.push_back(read);
    }
    disconnect(&hconn);
    return out;
  }

  std::string queueName;
  Script run;
};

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
  std::vector<Read> stops;
  size_t work = 0;
  for (const Read& read : left) {
    if (read.body.rfind("OBJMQ_STOP:", 0) == 0) stops.push_back(read);
    else ++work;
  }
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
