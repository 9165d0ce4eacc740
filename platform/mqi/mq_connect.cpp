// MQCONNX and MQDISC: a queue manager name becomes a connection to the broker the settings file
// names for it.
#include <cstring>

#include "hq/mqi.h"
#include "platform/mqi/broker_tls.h"
#include "platform/mqi/connection_table.h"
#include "platform/mqi/fixed_text.h"
#include "platform/mqi/mq_login.h"

namespace hq::mqi {
namespace {

// Structure identifiers are four characters without a closing zero, hence memcmp rather than a
// string comparison.
CallOutcome checkConnectOptions(const MQCNO& cno) {
  if (std::memcmp(cno.StrucId, "CNO ", 4) != 0 || cno.Version < MQCNO_VERSION_1)
    return callFailed(MQRC_CNO_ERROR, "the connection options are no MQCNO");
  if (cno.Options & (MQCNO_HANDLE_SHARE_BLOCK | MQCNO_HANDLE_SHARE_NO_BLOCK))
    return callFailed(MQRC_OPTIONS_ERROR,
                      "connection handles shared between threads are not offered");
  // The version is tested first because an older MQCNO ends before SecurityParmsPtr, and reading
  // it would go past the caller's structure.
  if (cno.Version >= 5 && cno.SecurityParmsPtr)
    return callFailed(MQRC_CNO_ERROR,
                      "security parameters are not offered: the settings file "
                      "names the user and password file");
  return {};
}

// `*handle` is written only on success; the caller has already set it to the unusable value. On a
// failure the unique_ptr drops the half-made connection, and on success addConnection takes it
// over.
CallOutcome connectTo(const std::string& name, const std::string& caFile, MQHCONN* handle) {
  MqBroker broker;
  std::string password;
  CallOutcome outcome = brokerLogin(name, &broker, &password);
  auto connection = std::make_unique<QueueConnection>();
  connection->queueManager = name;
  if (outcome.ok()) outcome = connection->link.connect(broker, password, caFile);
  // Has to come after connect, which needs the password, and before any return, so that it is
  // wiped whether the login worked or not.
  wipeText(password);
  if (outcome.ok()) *handle = addConnection(std::move(connection));
  return outcome;
}

CallOutcome connectQueueManager(PMQCHAR qmgrName, PMQCNO options, PMQHCONN handle) {
  // The handle is set to unusable before the other checks, so a caller who ignores the codes does
  // not go on with an old value.
  if (!handle) return callFailed(MQRC_HCONN_ERROR, "no place for the connection handle");
  *handle = MQHC_UNUSABLE_HCONN;
  if (!qmgrName) return callFailed(MQRC_Q_MGR_NAME_ERROR, "no queue manager name");
  if (options) {
    CallOutcome refused = checkConnectOptions(*options);
    if (!refused.ok()) return refused;
  }
  std::string name = fixedText(qmgrName, MQ_Q_MGR_NAME_LENGTH);
  MQHCONN held = threadConnection();
  // A thread has one connection at a time. Asking again for the same queue manager gives back the
  // handle it holds, with a warning; another name is refused until MQDISC.
  if (held != MQHC_UNUSABLE_HCONN) {
    CallOutcome unused;
    QueueConnection* connection = findConnection(held, &unused);
    if (connection->queueManager != name)
      return callFailed(
          MQRC_ANOTHER_Q_MGR_CONNECTED,
          "this thread is connected to the queue manager " + connection->queueManager);
    *handle = held;
    // The options were checked, but the key repository they may name has no effect on a connection
    // that is already open.
    return callWarned(MQRC_ALREADY_CONNECTED, "this thread is connected to " + name + " already");
  }
  return connectTo(name, keyRepositoryOf(options), handle);
}

CallOutcome disconnectQueueManager(PMQHCONN handle) {
  if (!handle) return callFailed(MQRC_HCONN_ERROR, "no connection handle");
  CallOutcome refusal;
  // An unknown handle returns here with the caller's variable unchanged; it is reset only after
  // the connection has been removed.
  if (!findConnection(*handle, &refusal)) return refusal;
  // A broken connection is let go as well: nothing of it is left to save.
  removeConnection(*handle);
  *handle = MQHC_UNUSABLE_HCONN;
  return {};
}

}  // namespace
}  // namespace hq::mqi

using namespace hq::mqi;

extern "C" void MQCONNX(PMQCHAR pQMgrName, PMQCNO pConnectOpts, PMQHCONN pHconn, PMQLONG pCompCode,
                        PMQLONG pReason) {
  reportOutcome(connectQueueManager(pQMgrName, pConnectOpts, pHconn), pCompCode, pReason);
}

extern "C" void MQDISC(PMQHCONN pHconn, PMQLONG pCompCode, PMQLONG pReason) {
  reportOutcome(disconnectQueueManager(pHconn), pCompCode, pReason);
}
