// What every put checks before its message goes to the broker, by either transport.
#pragma once

#include <string_view>

#include "hq/mqi.h"
#include "platform/mqi/connection_table.h"
#include "platform/mqi/message_mapping.h"

namespace hq::mqi {

struct PutRequest {
  QueueConnection* connection = nullptr;
  QueueObject* object = nullptr;
  BrokerProperties properties;
  CallOutcome mapped;  // the descriptor's mapping: OK, or a warning the put passes on
  std::string_view body;
};

// The connection, the queue open for output and the message's properties; a failed outcome when
// the put cannot go ahead.
CallOutcome preparePut(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQPMO pmo, MQLONG length,
                       PMQVOID buffer, PutRequest* request);

}  // namespace hq::mqi
