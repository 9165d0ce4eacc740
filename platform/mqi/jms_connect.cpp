// The JMS transport's connection: the AMQP connection of MQCONNX, then a STOMP session to the
// listener the channel definition names, logged in as the same user.
#include "hq/mqi_error.h"
#include "hq/mqi_jms.h"
#include "platform/mqi/broker_tls.h"
#include "platform/mqi/connection_table.h"
#include "platform/mqi/fixed_text.h"
#include "platform/mqi/jms_session.h"
#include "platform/mqi/mq_login.h"
#include "platform/mqi/stomp/stomp_names.h"

namespace hq::mqi {
namespace {

// The listener, and the key repository that asks for TLS to it as to the AMQP side: MQCONNX
// checks the repository before either connection is made.
CallOutcome listenerOf(PMQCNO options, StompLogin* login) {
  // Null options, a null channel definition and an unreadable name all end in the same refusal
  // below, so none needs a check of its own.
  const MQCD* cd = options ? options->ClientConnPtr : nullptr;
  std::string name = cd ? fixedText(cd->ConnectionName) : std::string();
  if (!parseConnectionName(name, &login->host, &login->port))
    return callFailed(MQRC_CNO_ERROR,
                      "a JMS connection needs its STOMP listener as \"host(port)\" in the channel "
                      "definition's ConnectionName, not \"" + name + "\"");
  login->caFile = keyRepositoryOf(options);
  return {};
}

// Looks up the queue manager's login and opens the STOMP session with it; host, port and key
// repository must already be in the login. The connection is changed only on success.
CallOutcome openSession(const std::string& queueManager, StompLogin& login, QueueConnection* connection) {
  MqBroker broker;
  CallOutcome outcome = brokerLogin(queueManager, &broker, &login.password);
  login.user = broker.user;
  login.vhost = broker.vhost;
  auto session = std::make_unique<StompSession>();
  std::string why;
  // The text is passed by reference, so fromStomp sees what open wrote to it. When the login
  // lookup failed, nothing is opened and that failure is returned.
  if (outcome.ok()) outcome = fromStomp(session->open(login, &why), why, MQRC_Q_MGR_NOT_AVAILABLE);
  // Runs whether the session opened or not, so the password does not stay in the caller's login
  // after either result.
  wipeText(login.password);
  // Handed over only once open, so a connection with a session has had a working one; a session
  // that failed to open is destroyed on return.
  if (outcome.ok()) connection->stomp = std::move(session);
  return outcome;
}

CallOutcome connect(PMQCHAR qmgrName, PMQCNO options, PMQHCONN handle, PMQLONG compCode, PMQLONG reason) {
  if (!handle) return callFailed(MQRC_HCONN_ERROR, "no place for the connection handle");
  *handle = MQHC_UNUSABLE_HCONN;
  StompLogin login;
  // The listener is read before MQCONNX is called, so bad options are refused without an AMQP
  // connection to undo.
  CallOutcome outcome = listenerOf(options, &login);
  if (outcome.failed()) return outcome;
  MQCONNX(qmgrName, options, handle, compCode, reason);
  if (*compCode == MQCC_FAILED) return {*compCode, *reason, lastErrorText()};
  // Kept now because MQCONNX may have answered with a warning, such as MQRC_ALREADY_CONNECTED,
  // which the caller must still get after the steps below. The text is copied, since later calls
  // replace it.
  CallOutcome connected{*compCode, *reason, lastErrorText()};
  QueueConnection* connection = findConnection(*handle, &outcome);
  // A second connect on the thread finds its session still open and keeps it. A session that is
  // missing or has ended is opened anew on the same connection.
  if (connection->stomp && connection->stomp->isOpen()) return connected;
  outcome = openSession(connection->queueManager, login, connection);
  if (outcome.ok()) return connected;
  // A JMS connection has both halves or does not exist: without a STOMP session the AMQP side is
  // closed too, and the caller gets an unusable handle.
  removeConnection(*handle);
  *handle = MQHC_UNUSABLE_HCONN;
  return outcome;
}

}  // namespace

// Turns a STOMP result into an MQI outcome. The reason for an unreachable broker, passed in as
// away, also tells the phase: with MQRC_Q_MGR_NOT_AVAILABLE a refusal is one of the login, 2035;
// with another value it is a broken connection, 2009.
CallOutcome fromStomp(StompOutcome outcome, const std::string& why, MQLONG away) {
  switch (outcome) {
    case StompOutcome::kDone: return {};
    case StompOutcome::kAway: return callFailed(away, why);
    case StompOutcome::kRefused: return callFailed(away == MQRC_Q_MGR_NOT_AVAILABLE ? MQRC_NOT_AUTHORIZED : MQRC_CONNECTION_BROKEN, why);
    case StompOutcome::kNoTls: return callFailed(MQRC_SSL_INITIALIZATION_ERROR, why);
    // Leaves the switch for the return below it, which also ends the function for a value outside
    // the cases.
    case StompOutcome::kBroken: break;
  }
  return callFailed(MQRC_CONNECTION_BROKEN, why);
}

// Checks in turn that the handle is this thread's, that it has a STOMP session and that the
// session is open. The caller's pointer is set only when all three hold, so it must look at the
// outcome first.
CallOutcome jmsSessionOf(MQHCONN hconn, QueueConnection** found) {
  CallOutcome outcome;
  QueueConnection* connection = findConnection(hconn, &outcome);
  if (!connection) return outcome;
  if (!connection->stomp) return callFailed(MQRC_HCONN_ERROR, "the connection is not a JMS connection");
  if (!connection->stomp->isOpen())
    return callFailed(MQRC_CONNECTION_BROKEN, "the STOMP session of the connection has ended");
  *found = connection;
  return {};
}

}  // namespace hq::mqi

namespace hq::mqi::jms {

void connx(PMQCHAR qmgrName, PMQCNO connectOpts, PMQHCONN hconn, PMQLONG compCode, PMQLONG reason) {
  // Local code words, since the caller's may be null while connect reads them back after MQCONNX.
  // The caller's own are written once, by reportOutcome, with the final result.
  MQLONG code = MQCC_OK;
  MQLONG why = MQRC_NONE;
  reportOutcome(connect(qmgrName, connectOpts, hconn, &code, &why), compCode, reason);
}

void disc(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason) {
  CallOutcome outcome;
  // A refusal found here is dropped on purpose of the flow: MQDISC is called with the same handle
  // in either case and gives the codes.
  QueueConnection* connection = hconn ? findConnection(*hconn, &outcome) : nullptr;
  // The STOMP session is closed first, while the connection that holds it still exists; MQDISC
  // then ends the rest.
  if (connection && connection->stomp) connection->stomp->close();
  MQDISC(hconn, compCode, reason);
}

}  // namespace hq::mqi::jms
