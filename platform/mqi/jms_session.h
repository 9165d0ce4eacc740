// What the JMS calls share: a STOMP outcome as the MQI's codes, and the connection's session.
#pragma once

#include <string>

#include "platform/mqi/call_outcome.h"
#include "platform/mqi/connection_table.h"

namespace hq::mqi {

// The codes of a STOMP step: `away` when nothing answered (MQRC_Q_MGR_NOT_AVAILABLE at the
// connection, after which a refusal is a refused login), else MQRC_CONNECTION_BROKEN, since the
// broker ends a session it refuses something on; MQRC_SSL_INITIALIZATION_ERROR when the TLS asked
// for did not come about.
CallOutcome fromStomp(StompOutcome outcome, const std::string& why, MQLONG away);

// The calling thread's JMS connection of the handle, with its session still open.
CallOutcome jmsSessionOf(MQHCONN hconn, QueueConnection** connection);

// The STOMP destination of a queue the AMQP side declared: used as it stands, never declared
// again with other arguments.
inline std::string stompDestination(const std::string& queue) { return "/amq/queue/" + queue; }

}  // namespace hq::mqi
