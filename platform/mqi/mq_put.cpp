// MQPUT: a persistent message, confirmed by the broker before the call returns.
#include "hq/mqi.h"
#include "platform/mqi/connection_table.h"
#include "platform/mqi/message_mapping.h"

namespace hq::mqi {
namespace {

CallOutcome put(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQPMO pmo, MQLONG length, PMQVOID buffer) {
  CallOutcome outcome;
  QueueConnection* connection = findConnection(hconn, &outcome);
  if (!connection) return outcome;
  QueueObject* object = findObject(*connection, hobj, &outcome);
  if (!object) return outcome;
  if (!(object->options & MQOO_OUTPUT))
    return callFailed(MQRC_NOT_OPEN_FOR_OUTPUT,
                      "the queue " + object->queue + " is not open for output");
  if (!md) return callFailed(MQRC_MD_ERROR, "no message descriptor");
  if (!pmo) return callFailed(MQRC_PMO_ERROR, "no put-message options");
  if (length < 0) return callFailed(MQRC_BUFFER_LENGTH_ERROR, "the message length is below 0");
  if (length > 0 && !buffer) return callFailed(MQRC_BUFFER_ERROR, "no message buffer");
  BrokerProperties properties;
  CallOutcome mapped = mapPut(md, *pmo, &properties);
  if (mapped.failed()) return mapped;
  outcome =
      connection->link.publish(object->queue, properties,
                               std::string_view(static_cast<const char*>(buffer), size_t(length)));
  return outcome.ok() ? mapped : outcome;
}

}  // namespace
}  // namespace hq::mqi

extern "C" void MQPUT(MQHCONN Hconn, MQHOBJ Hobj, PMQMD pMsgDesc, PMQPMO pPutMsgOpts,
                      MQLONG BufferLength, PMQVOID pBuffer, PMQLONG pCompCode, PMQLONG pReason) {
  hq::mqi::reportOutcome(hq::mqi::put(Hconn, Hobj, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer),
                         pCompCode, pReason);
}
