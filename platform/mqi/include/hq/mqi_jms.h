// The JMS transport in the MQI's shape (docs/queues.md, "JMS queues"): a connection is a STOMP 1.2
// session with the broker's STOMP listener, for the messages, beside the AMQP connection of
// hq/mqi.h to the same broker, for the queue's declaration and depth (STOMP has no way to ask
// it). Both log in with the user and password of the queue manager's section of the settings
// file. MQOPEN, MQINQ and MQCLOSE are those of hq/mqi.h, on the handle connx gives.
#pragma once

#include <string>

#include "hq/mqi.h"

namespace hq::mqi::jms {

// MQCONNX: the connection options must carry a client channel definition (ClientConnPtr) whose
// ConnectionName is the STOMP listener, "host(port)". A key repository in them (MQSCO) makes both
// connections TLS, the listener's certificate checked as the broker's is. Reasons as MQCONNX's; a
// STOMP listener that does not answer is MQRC_Q_MGR_NOT_AVAILABLE, a refused STOMP login
// MQRC_NOT_AUTHORIZED, a failed TLS handshake with it MQRC_SSL_INITIALIZATION_ERROR.
void connx(PMQCHAR qmgrName, PMQCNO connectOpts, PMQHCONN hconn, PMQLONG compCode, PMQLONG reason);

// MQPUT: a STOMP SEND to the open queue, returning once the broker's receipt came. The descriptor
// maps as for MQPUT (type, priority, expiration, persistence, correlation id, reply queue).
void put(MQHCONN hconn, MQHOBJ hobj, PMQMD msgDesc, PMQPMO putMsgOpts, MQLONG bufferLength,
         PMQVOID buffer, PMQLONG compCode, PMQLONG reason);

// MQDISC: the STOMP session ended (the broker gives back what it held unacknowledged), then the
// AMQP connection.
void disc(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason);

// Beyond the MQI, for a reader: the open queue (opened for input) is subscribed with client
// acknowledgement, one unacknowledged message at a time.
void subscribe(MQHCONN hconn, MQHOBJ hobj, PMQLONG compCode, PMQLONG reason);

struct JmsMessage {
  std::string body;
  std::string ack;            // what acknowledges it
  std::string replyTo;        // the reply queue's name, or empty
  std::string correlationId;  // the message's own id, for its answer
};

// The next message of the subscription within waitMs; MQRC_NO_MSG_AVAILABLE when none came.
void receive(MQHCONN hconn, MQLONG waitMs, JmsMessage* message, PMQLONG compCode, PMQLONG reason);

// Takes the message off the queue for good.
void ack(MQHCONN hconn, const JmsMessage& message, PMQLONG compCode, PMQLONG reason);

}  // namespace hq::mqi::jms
