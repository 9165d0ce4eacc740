// How a message descriptor becomes the properties of an AMQP message and back
// (docs/queues.md, "How the MQI calls map onto the broker").
#pragma once

#include <cstdint>
#include <string>

#include "platform/mqi/call_outcome.h"

namespace hq::mqi {

// The AMQP basic properties a message carries, as this layer sets and reads them.
struct BrokerProperties {
  std::string type;  // MsgType as decimal digits
  uint8_t priority = 0;
  uint8_t deliveryMode = 2;  // 1 transient, 2 persistent
  std::string expiration;    // milliseconds as decimal digits; empty: never expires
  std::string messageId;
  std::string correlationId;
  std::string replyTo;
  bool redelivered = false;  // read only
};

// The highest priority of a queue (its x-max-priority).
inline constexpr MQLONG kMaxPriority = 9;

// Checks a put's descriptor and options and gives the properties. A message identifier is made
// when the descriptor has none or the options ask for one (a correlation identifier when they ask)
// and written back into the descriptor, as a put does. A priority above the queue's highest is
// put at the highest with MQRC_PRIORITY_EXCEEDS_MAXIMUM as a warning.
CallOutcome mapPut(MQMD* md, const MQPMO& pmo, BrokerProperties* properties);

// Fills a get's descriptor from a message's properties. Only what the properties carry is set;
// the rest keeps its default.
void mapGet(const BrokerProperties& properties, MQMD* md);

}  // namespace hq::mqi
