/*
 * Fills the two call tables a poll can run on; they share open, inquire, close and error text, and
 * differ in connect, put and disconnect.
 */
#include "algorithms/queueprovider/mq_calls.h"

#include "hq/mqi_error.h"
#include "hq/mqi_jms.h"

namespace hq {

const MqCalls& mqtsLibraryCalls() {
  static constexpr MqCalls kCalls{MQCONNX, MQOPEN, MQINQ, MQPUT, MQCLOSE, MQDISC,
                                  hq::mqi::lastErrorText};
  return kCalls;
}

const MqCalls& mqtsJmsCalls() {
  static constexpr MqCalls kCalls{mqi::jms::connx, MQOPEN, MQINQ, mqi::jms::put, MQCLOSE, mqi::jms::disc,
                                  hq::mqi::lastErrorText};
  return kCalls;
}

}  // namespace hq
