// The message-queue calls the poll routine makes, as a table: the modules hand it the project's
// MQI library (hq/mqi.h), unit tests a table of their own that answers each call as a case asks.
#pragma once

#include "hq/mqi.h"

namespace hq {

struct MqCalls {
  void (*connx)(PMQCHAR qmgrName, PMQCNO connectOpts, PMQHCONN hconn, PMQLONG compCode,
                PMQLONG reason);
  void (*open)(MQHCONN hconn, PMQOD objDesc, MQLONG options, PMQHOBJ hobj, PMQLONG compCode,
               PMQLONG reason);
  void (*inq)(MQHCONN hconn, MQHOBJ hobj, MQLONG selectorCount, PMQLONG selectors,
              MQLONG intAttrCount, PMQLONG intAttrs, MQLONG charAttrLength, PMQCHAR charAttrs,
              PMQLONG compCode, PMQLONG reason);
  void (*put)(MQHCONN hconn, MQHOBJ hobj, PMQMD msgDesc, PMQPMO putMsgOpts, MQLONG bufferLength,
              PMQVOID buffer, PMQLONG compCode, PMQLONG reason);
  void (*close)(MQHCONN hconn, PMQHOBJ hobj, MQLONG options, PMQLONG compCode, PMQLONG reason);
  void (*disc)(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason);
  // The words behind the calling thread's last call that did not end with MQCC_OK.
  const char* (*errorText)();
};

// The project's MQI library over its broker (docs/queues.md).
const MqCalls& mqtsLibraryCalls();
// The JMS transport of the same library: messages over STOMP, the depth over AMQP (hq/mqi_jms.h).
const MqCalls& mqtsJmsCalls();

}  // namespace hq
