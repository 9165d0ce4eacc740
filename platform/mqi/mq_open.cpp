// MQOPEN and MQCLOSE: a queue of the broker opened for what the options ask.
#include <bit>
#include <cstring>

#include "hq/mqi.h"
#include "platform/mqi/connection_table.h"
#include "platform/mqi/fixed_text.h"

namespace hq::mqi {
namespace {

constexpr MQLONG kInputOptions = MQOO_INPUT_AS_Q_DEF | MQOO_INPUT_SHARED | MQOO_INPUT_EXCLUSIVE;
// An option missing from this mask is refused by checkOpenOptions. The context options and
// MQOO_FAIL_IF_QUIESCING are let through but change nothing else in this opening.
constexpr MQLONG kOfferedOptions = kInputOptions | MQOO_OUTPUT | MQOO_INQUIRE | MQOO_SET |
                                   MQOO_SAVE_ALL_CONTEXT | MQOO_PASS_IDENTITY_CONTEXT |
                                   MQOO_PASS_ALL_CONTEXT | MQOO_SET_IDENTITY_CONTEXT |
                                   MQOO_SET_ALL_CONTEXT | MQOO_FAIL_IF_QUIESCING;

CallOutcome checkOpenOptions(MQLONG options) {
  if (options & MQOO_BROWSE)
    return callFailed(MQRC_OPTIONS_ERROR, "browsing a queue is not offered");
  // This needs its own test: the exclusive bit is part of kInputOptions, so the mask below would
  // let it pass.
  if (options & MQOO_INPUT_EXCLUSIVE)
    return callFailed(MQRC_OPTIONS_ERROR,
                      "exclusive input is not offered: every reader of a queue shares it");
  // Three rules: no unknown bit, at most one way of input, and at least one kind of access. Shared
  // input with as-queue-default input sets two input bits and is refused, as is
  // MQOO_FAIL_IF_QUIESCING alone, while shared input with output passes. The cast is there because
  // std::popcount takes unsigned types only.
  if ((options & ~kOfferedOptions) != 0 || std::popcount(MQULONG(options & kInputOptions)) > 1 ||
      (options & (kInputOptions | MQOO_OUTPUT | MQOO_INQUIRE | MQOO_SET)) == 0)
    return callFailed(MQRC_OPTIONS_ERROR,
                      "the open options " + std::to_string(options) + " do not go together");
  return {};
}

CallOutcome checkDescriptor(const MQOD& od, const QueueConnection& connection, std::string* queue) {
  if (std::memcmp(od.StrucId, "OD  ", 4) != 0 || od.Version < MQOD_VERSION_1)
    return callFailed(MQRC_OD_ERROR, "the object descriptor is no MQOD");
  if (od.ObjectType != MQOT_Q) return callFailed(MQRC_OBJECT_TYPE_ERROR, "only queues are opened");
  std::string qmgr = fixedText(od.ObjectQMgrName);
  // An empty queue manager name means the connected one, so it passes like the connection's own
  // name.
  if (!qmgr.empty() && qmgr != connection.queueManager)
    return callFailed(
        MQRC_UNKNOWN_OBJECT_NAME,
        "queues of the queue manager " + qmgr + " are not reached from " + connection.queueManager);
  *queue = fixedText(od.ObjectName);
  // An empty name is refused here because declaring a queue without a name makes an AMQP broker
  // invent one.
  if (queue->empty())
    return callFailed(MQRC_UNKNOWN_OBJECT_NAME, "the object descriptor names no queue");
  return {};
}

CallOutcome openQueue(MQHCONN hconn, PMQOD od, MQLONG options, PMQHOBJ hobj) {
  if (!hobj) return callFailed(MQRC_HOBJ_ERROR, "no place for the object handle");
  *hobj = MQHO_UNUSABLE_HOBJ;
  CallOutcome outcome;
  QueueConnection* connection = findConnection(hconn, &outcome);
  if (!connection) return outcome;
  if (!od) return callFailed(MQRC_OD_ERROR, "no object descriptor");
  std::string queue;
  outcome = checkOpenOptions(options);
  if (outcome.ok()) outcome = checkDescriptor(*od, *connection, &queue);
  // A queue is made by the first that sends to or reads from it; one only inquired must exist.
  bool create = (options & (kInputOptions | MQOO_OUTPUT)) != 0;
  // The broker is asked only after all local checks have passed, and the object is recorded only
  // after the broker agreed, so a failed open leaves no entry behind and the handle unusable.
  if (outcome.ok()) outcome = connection->link.declareQueue(queue, create);
  if (!outcome.ok()) return outcome;
  *hobj = ++connection->lastObject;
  // Handles come from a counter that goes up with each open, so a closed handle is not given out
  // again for another queue. The options are kept because the later calls check them for the
  // access they need.
  connection->objects[*hobj] = QueueObject{queue, options};
  return {};
}

CallOutcome closeQueue(MQHCONN hconn, PMQHOBJ hobj, MQLONG options) {
  CallOutcome outcome;
  QueueConnection* connection = findConnection(hconn, &outcome);
  if (!connection) return outcome;
  if (!hobj) return callFailed(MQRC_HOBJ_ERROR, "no object handle");
  if (!findObject(*connection, *hobj, &outcome)) return outcome;
  // Tested before the erase, so a refused close leaves the handle usable and the queue open.
  if (options != MQCO_NONE) return callFailed(MQRC_OPTIONS_ERROR, "only MQCO_NONE closes a queue");
  // Closing drops just this connection's entry; nothing is sent to the broker, and the queue and
  // its messages stay.
  connection->objects.erase(*hobj);
  *hobj = MQHO_UNUSABLE_HOBJ;
  return {};
}

}  // namespace
}  // namespace hq::mqi

using namespace hq::mqi;

extern "C" void MQOPEN(MQHCONN Hconn, PMQOD pObjDesc, MQLONG Options, PMQHOBJ pHobj,
                       PMQLONG pCompCode, PMQLONG pReason) {
  reportOutcome(openQueue(Hconn, pObjDesc, Options, pHobj), pCompCode, pReason);
}

extern "C" void MQCLOSE(MQHCONN Hconn, PMQHOBJ pHobj, MQLONG Options, PMQLONG pCompCode,
                        PMQLONG pReason) {
  reportOutcome(closeQueue(Hconn, pHobj, Options), pCompCode, pReason);
}
