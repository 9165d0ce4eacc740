// MQGET: the next message of a queue, acknowledged to the broker only once it is in the caller's
// buffer; a message that does not fit goes back to the queue. No more of a body than the buffer
// holds is ever kept, whatever size the broker declares.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "hq/mqi.h"
#include "platform/mqi/connection_table.h"
#include "platform/mqi/fixed_text.h"
#include "platform/mqi/message_mapping.h"

namespace hq::mqi {
namespace {

using Clock = std::chrono::steady_clock;
// A wait asks the queue again at growing intervals, up to this one.
constexpr auto kLongestPoll = std::chrono::milliseconds(50);

CallOutcome checkGetOptions(const MQGMO& gmo, const MQMD& md) {
  if (std::memcmp(gmo.StrucId, "GMO ", 4) != 0 || gmo.Version < MQGMO_VERSION_1)
    return callFailed(MQRC_GMO_ERROR, "the get-message options are no MQGMO");
  if (std::memcmp(md.StrucId, "MD  ", 4) != 0 || md.Version < MQMD_VERSION_1)
    return callFailed(MQRC_MD_ERROR, "the message descriptor is no MQMD");
  // Messages are acknowledged within the call itself, so there is no unit of work that could take
  // them back later.
  if (gmo.Options & MQGMO_SYNCPOINT)
    return callFailed(MQRC_OPTIONS_ERROR, "gets under syncpoint are not offered");
  if (gmo.Options & (MQGMO_BROWSE_FIRST | MQGMO_BROWSE_NEXT))
    return callFailed(MQRC_OPTIONS_ERROR, "browsing a queue is not offered");
  // MQWI_UNLIMITED is -1, so -1 and above pass. Without MQGMO_WAIT the interval is ignored,
  // whatever it holds.
  if ((gmo.Options & MQGMO_WAIT) && gmo.WaitInterval < MQWI_UNLIMITED)
    return callFailed(MQRC_WAIT_INTERVAL_ERROR, "the wait interval is below MQWI_UNLIMITED");
  // Messages are taken in queue order; a descriptor asking for one by its identifiers would get
  // another, so it is refused.
  MQLONG match =
      gmo.Version >= MQGMO_VERSION_2 ? gmo.MatchOptions : MQMO_MATCH_MSG_ID | MQMO_MATCH_CORREL_ID;
  // A version 1 MQGMO has no MatchOptions and counts as matching on both identifiers. A descriptor
  // reused from an earlier get still holds that message's identifiers, so it is refused here until
  // they are cleared or matching is turned off.
  if (((match & MQMO_MATCH_MSG_ID) && !isNoneId(md.MsgId)) ||
      ((match & MQMO_MATCH_CORREL_ID) && !isNoneId(md.CorrelId)))
    return callFailed(MQRC_OPTIONS_ERROR,
                      "getting a message by its MsgId or CorrelId is not offered: "
                      "set them to none or the match options to MQMO_NONE");
  return {};
}

// Asks the queue until a message comes or the wait is over.
CallOutcome nextMessage(BrokerLink& link, const std::string& queue, const MQGMO& gmo, size_t keep,
                        BrokerDelivery* delivery) {
  bool waits = (gmo.Options & MQGMO_WAIT) != 0;
  bool unlimited = waits && gmo.WaitInterval == MQWI_UNLIMITED;
  // An unlimited wait also gets a deadline of now, since max(0, -1) is 0, but the loop does not
  // look at it in that case.
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(waits ? std::max(0, gmo.WaitInterval) : 0);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    bool found = false;
    // The queue is asked before the deadline is tested, so a get without a wait still asks once,
    // and a wait asks one last time when it ends.
    CallOutcome outcome = link.get(queue, keep, delivery, &found);
    if (!outcome.ok() || found) return outcome;
    Clock::time_point now = Clock::now();
    if (!unlimited && now >= deadline)
      return callFailed(MQRC_NO_MSG_AVAILABLE, "no message on " + queue);
    // The pause doubles from 1 ms to 50 ms and is cut to the time left. A wait of 10 ms on an
    // empty queue asks at about 0, 1, 3, 7 and 10 ms: the last pause would be 8 but only 3 remain.
    std::this_thread::sleep_for(unlimited ? pause
                                          : std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPoll);
  }
}

CallOutcome get(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQGMO gmo, MQLONG length, PMQVOID buffer,
                PMQLONG dataLength) {
  CallOutcome outcome;
  QueueConnection* connection = findConnection(hconn, &outcome);
  if (!connection) return outcome;
  QueueObject* object = findObject(*connection, hobj, &outcome);
  if (!object) return outcome;
  if (!(object->options & (MQOO_INPUT_AS_Q_DEF | MQOO_INPUT_SHARED)))
    return callFailed(MQRC_NOT_OPEN_FOR_INPUT,
                      "the queue " + object->queue + " is not open for input");
  if (!md) return callFailed(MQRC_MD_ERROR, "no message descriptor");
  if (!gmo) return callFailed(MQRC_GMO_ERROR, "no get-message options");
  if (length < 0) return callFailed(MQRC_BUFFER_LENGTH_ERROR, "the buffer length is below 0");
  if (length > 0 && !buffer) return callFailed(MQRC_BUFFER_ERROR, "no buffer");
  if (!dataLength) return callFailed(MQRC_DATA_LENGTH_ERROR, "no place for the data length");
  outcome = checkGetOptions(*gmo, *md);
  BrokerDelivery delivery;
  // The buffer length goes along as the number of body bytes to keep, while delivery.size gives
  // the full size of the message.
  if (outcome.ok()) outcome = nextMessage(connection->link, object->queue, *gmo, size_t(length), &delivery);
  if (!outcome.ok()) return outcome;

  mapGet(delivery.properties, md);
  // The caller gets the full size even when the message does not fit, so it can come back with a
  // large enough buffer. The descriptor is filled in that case too.
  uint64_t size = delivery.size;
  *dataLength = MQLONG(std::min<uint64_t>(size, INT32_MAX));
  bool fits = size <= uint64_t(length);
  // Take a message of 500 bytes and a buffer of 200. Without MQGMO_ACCEPT_TRUNCATED_MSG it is
  // requeued and the buffer stays untouched; with it, the first 200 bytes are copied and the rest
  // is lost with the ack.
  if (!fits && !(gmo->Options & MQGMO_ACCEPT_TRUNCATED_MSG)) {
    outcome = connection->link.requeue(delivery.tag);
    if (!outcome.ok()) return outcome;
    return callWarned(MQRC_TRUNCATED_MSG_FAILED,
                      "the message of " + std::to_string(size) +
                          " bytes does not fit the buffer; it stays on the queue");
  }
  // The body holds at most `length` bytes because that was the limit given to nextMessage; the
  // copy depends on it. An empty body skips the copy, as the buffer may then be null.
  if (!delivery.body.empty()) std::memcpy(buffer, delivery.body.data(), delivery.body.size());
  // Acknowledging after the copy means that a failure before this point leaves the message
  // unacknowledged at the broker.
  outcome = connection->link.ack(delivery.tag);
  if (!outcome.ok()) return outcome;
  if (!fits) return callWarned(MQRC_TRUNCATED_MSG_ACCEPTED, "the message was cut to the buffer");
  return {};
}

}  // namespace
}  // namespace hq::mqi

extern "C" void MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQMD pMsgDesc, PMQGMO pGetMsgOpts,
                      MQLONG BufferLength, PMQVOID pBuffer, PMQLONG pDataLength, PMQLONG pCompCode,
                      PMQLONG pReason) {
  hq::mqi::reportOutcome(
      hq::mqi::get(Hconn, Hobj, pMsgDesc, pGetMsgOpts, BufferLength, pBuffer, pDataLength),
      pCompCode, pReason);
}
