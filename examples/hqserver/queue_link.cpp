/*
 * Lets go of a queue and its connection, on request or after a failed call, which is logged first.
 * The queue is closed before the connection it was opened on, and both handles are reset, so a
 * repeated disconnect does nothing.
 */
#include "examples/hqserver/queue_link.h"

#include "examples/hqserver/queue_words.h"

namespace hqserver {

bool QueueLink::fail(const char* call, MQLONG compCode, MQLONG reason) {
  say(failure(call, compCode, reason) + " on queue " + settings_.queue + " of queue manager " +
      settings_.queueManager);
  disconnect();
  return false;
}

void QueueLink::disconnect() {
  MQLONG compCode, reason;
  if (queue_ != MQHO_UNUSABLE_HOBJ) MQCLOSE(connection_, &queue_, MQCO_NONE, &compCode, &reason);
  queue_ = MQHO_UNUSABLE_HOBJ;
  if (connection_ != MQHC_UNUSABLE_HCONN) disconnect_(&connection_, &compCode, &reason);
  connection_ = MQHC_UNUSABLE_HCONN;
}

}  // namespace hqserver
