// The connections and open queues behind the MQI's handles. A connection belongs to the thread
// that made it: only that thread finds it, so its link and objects need no lock of their own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/mqi/broker_link.h"
#include "platform/mqi/call_outcome.h"
#include "platform/mqi/stomp/stomp_session.h"

namespace hq::mqi {

struct QueueObject {
  std::string queue;
  MQLONG options = 0;
};

struct QueueConnection {
  std::thread::id owner = std::this_thread::get_id();
  std::string queueManager;
  BrokerLink link;
  // The JMS transport's session for the messages (hq/mqi_jms.h); null on an MQ connection.
  std::unique_ptr<StompSession> stomp;
  std::string subscribed;  // the queue the STOMP session is subscribed to, or empty
  std::map<MQHOBJ, QueueObject> objects;
  MQHOBJ lastObject = 0;
};

// The handle of the calling thread's connection, or MQHC_UNUSABLE_HCONN.
MQHCONN threadConnection();

// Takes the connection over and gives it a handle of its own, as the calling thread's connection.
MQHCONN addConnection(std::unique_ptr<QueueConnection> connection);

// The calling thread's connection of that handle, else null with *refusal set.
QueueConnection* findConnection(MQHCONN handle, CallOutcome* refusal);

// Closes the connection (the calling thread's own) and forgets its handle.
void removeConnection(MQHCONN handle);

// An open queue of the connection, else null with *refusal set.
QueueObject* findObject(QueueConnection& connection, MQHOBJ handle, CallOutcome* refusal);

}  // namespace hq::mqi
