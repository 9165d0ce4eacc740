// The poll routine on a real queue: the private RabbitMQ node of tests/e2e/rabbitmq.py, the queue
// manager "HQTEST". Work messages put beforehand give the depth; the routine's calls go to the
// project's MQI library (or its JMS transport), each inquiry then waking the routine for its next
// poll or asking it to stop, so no poll waits for PollingTimeout. The stop messages are read back
// from the queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "algorithms/queueprovider/tests/poll_fixture.h"
#include "hq/mqi_jms.h"
#include "platform/mqi/broker_tests/mqi_client.h"

namespace hq::testing {

// The inquiries scripted: after the stopAfter-th the routine stops, before it it is woken for the
// next poll; the sessions end at the disconnect.
struct BrokerScript {
  MqConnInst* instance = nullptr;
  size_t stopAfter = 1;
  std::vector<MQLONG> depths;
};
inline BrokerScript* brokerScript = nullptr;

inline void scriptedInquire(MQHCONN hconn, MQHOBJ hobj, MQLONG selectorCount, PMQLONG selectors,
                            MQLONG intAttrCount, PMQLONG intAttrs, MQLONG charAttrLength, PMQCHAR charAttrs,
                            PMQLONG compCode, PMQLONG reason) {
  MQINQ(hconn, hobj, selectorCount, selectors, intAttrCount, intAttrs, charAttrLength, charAttrs, compCode, reason);
  brokerScript->depths.push_back(*compCode == MQCC_OK ? intAttrs[0] : -1);
  if (brokerScript->depths.size() >= brokerScript->stopAfter) brokerScript->instance->pollStopRequested.store(1);
  brokerScript->instance->wakeupEvent->hqEventPost(0);
}

template <void (*Disconnect)(PMQHCONN, PMQLONG, PMQLONG)>
void disconnectAll(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason) {
  Disconnect(hconn, compCode, reason);
  brokerScript->instance->sessionCount.value.store(0);
}

inline const MqCalls kBrokerCalls{MQCONNX, MQOPEN, scriptedInquire, MQPUT, MQCLOSE, disconnectAll<MQDISC>,
                                  hq::mqi::lastErrorText};
inline const MqCalls kJmsBrokerCalls{mqi::jms::connx, MQOPEN, scriptedInquire, mqi::jms::put, MQCLOSE,
                                     disconnectAll<mqi::jms::disc>, hq::mqi::lastErrorText};

class BrokerPollTest : public PollTest {
 protected:
  void SetUp() override {
    PollTest::SetUp();
    ASSERT_NE(std::getenv("HQ_MQ_SETTINGS"), nullptr) << "run under tests/e2e/rabbitmq.py";
    queueName = mqitest::freshQueueName("poll");
    queueManagerText = u"HQTEST";
    queueText.assign(queueName.begin(), queueName.end());
    settings->queueManager = queueManagerText.data();
    settings->queue = queueText.data();
    run.instance = instance;
    brokerScript = &run;
  }
  void TearDown() override {
    brokerScript = nullptr;
    PollTest::TearDown();
  }

  // Work messages on the queue, put on a connection of the test's own, let go before the
  // routine connects on this thread.
  void putWork(int count) {
    MQHCONN hconn = MQHC_UNUSABLE_HCONN;
    ASSERT_EQ(mqitest::connectQueueManager(&hconn).compCode, MQCC_OK) << hq::mqi::lastErrorText();
    MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
    ASSERT_EQ(mqitest::openQueue(hconn, queueName, MQOO_OUTPUT, &hobj).compCode, MQCC_OK);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(mqitest::putText(hconn, hobj, "work " + std::to_string(i)).compCode, MQCC_OK);
    mqitest::disconnect(&hconn);
  }

  struct Read {
    MQMD md;
    std::string body;
  };
  // Every message left on the queue, taken off it.
  std::vector<Read> drain() {
    std::vector<Read> out;
    MQHCONN hconn = MQHC_UNUSABLE_HCONN;
    EXPECT_EQ(mqitest::connectQueueManager(&hconn).compCode, MQCC_OK) << hq::mqi::lastErrorText();
    MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
    EXPECT_EQ(mqitest::openQueue(hconn, queueName, MQOO_INPUT_SHARED, &hobj).compCode, MQCC_OK);
    for (;;) {
      Read read{{MQMD_DEFAULT}, {}};
      if (mqitest::getText(hconn, hobj, &read.body, -2, &read.md).compCode != MQCC_OK) break;
      out.push_back(read);
    }
    mqitest::disconnect(&hconn);
    return out;
  }

  // The stop messages among the messages, and how many others there were.
  static std::vector<Read> stopsAmong(const std::vector<Read>& messages, size_t* work) {
    std::vector<Read> stops;
    *work = 0;
    for (const Read& read : messages) {
      if (read.body.rfind("OBJMQ_STOP:", 0) == 0) stops.push_back(read);
      else ++*work;
    }
    return stops;
  }

  std::string queueName;
  BrokerScript run;
};

}  // namespace hq::testing
