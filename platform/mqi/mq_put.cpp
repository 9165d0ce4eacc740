// MQPUT: a persistent message, confirmed by the broker before the call returns.
#include "platform/mqi/mq_put.h"

namespace hq::mqi {

// Shared by MQPUT and the JMS put, so both refuse the same arguments with the same codes. The
// request borrows: `object` points into the connection's table and `body` into the caller's
// buffer, so both must stay in place until the message is sent.
CallOutcome preparePut(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQPMO pmo, MQLONG length,
                       PMQVOID buffer, PutRequest* request) {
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
  request->mapped = mapPut(md, *pmo, &request->properties);
  // Tests for failure rather than for anything short of success, so that the priority warning lets
  // the put go on and stays in request->mapped.
  if (request->mapped.failed()) return request->mapped;
  request->connection = connection;
  request->object = object;
  // A length of 0 may come with a null buffer and gives an empty body.
  request->body = std::string_view(static_cast<const char*>(buffer), size_t(length));
  return {};
}

namespace {

CallOutcome put(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQPMO pmo, MQLONG length, PMQVOID buffer) {
  PutRequest request;
  CallOutcome outcome = preparePut(hconn, hobj, md, pmo, length, buffer, &request);
  if (outcome.failed()) return outcome;
  outcome = request.connection->link.publish(request.object->queue, request.properties, request.body);
  // A put at priority 12 that the broker confirms returns the warning kept in `mapped`; if
  // publishing fails, that failure is returned instead.
  return outcome.ok() ? request.mapped : outcome;
}

}  // namespace
}  // namespace hq::mqi

extern "C" void MQPUT(MQHCONN Hconn, MQHOBJ Hobj, PMQMD pMsgDesc, PMQPMO pPutMsgOpts,
                      MQLONG BufferLength, PMQVOID pBuffer, PMQLONG pCompCode, PMQLONG pReason) {
  hq::mqi::reportOutcome(hq::mqi::put(Hconn, Hobj, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer),
                         pCompCode, pReason);
}
