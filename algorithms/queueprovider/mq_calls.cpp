#include "algorithms/queueprovider/mq_calls.h"

#include "hq/mqi_error.h"

namespace hq {

const MqCalls& mqtsLibraryCalls() {
  static constexpr MqCalls kCalls{MQCONNX, MQOPEN, MQINQ, MQPUT, MQCLOSE, MQDISC,
                                  hq::mqi::lastErrorText};
  return kCalls;
}

}  // namespace hq
