// The JMS transport's messages: a put is a STOMP SEND with a receipt; a reader subscribes to the
// queue with client acknowledgement and takes one message at a time.
#include "hq/mqi_jms.h"
#include "platform/mqi/jms_session.h"
#include "platform/mqi/mq_put.h"

namespace hq::mqi {
namespace {

// One fixed id is enough because jmsSubscribe refuses a second SUBSCRIBE while the connection's
// `subscribed` holds a queue name.
constexpr char kSubscription[] = "0";

// Expects a request that preparePut has filled. request.body is a view of the caller's buffer, so
// its bytes are copied into the frame, which then owns all it carries.
StompFrame sendFrame(const PutRequest& request) {
  const BrokerProperties& p = request.properties;
  StompFrame frame{"SEND",
                   {{"destination", stompDestination(request.object->queue)},
                    {"persistent", p.deliveryMode == 2 ? "true" : "false"},
                    {"priority", std::to_string(p.priority)}},
                   std::string(request.body)};
  auto add = [&frame](const char* name, const std::string& value) {
    // An empty property sends no header at all: a put with MQEI_UNLIMITED has an empty expiration,
    // and its frame has no expiration header.
    if (!value.empty()) frame.headers.emplace_back(name, value);
  };
  add("type", p.type);
  add("expiration", p.expiration);
  add("correlation-id", p.correlationId);
  // The reply queue needs its own test before the prefix is added: stompDestination of an empty
  // name gives "/amq/queue/", which add would not see as empty.
  if (!p.replyTo.empty()) frame.headers.emplace_back("reply-to", stompDestination(p.replyTo));
  return frame;
}

CallOutcome jmsPut(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQPMO pmo, MQLONG length, PMQVOID buffer) {
  QueueConnection* connection = nullptr;
  CallOutcome outcome = jmsSessionOf(hconn, &connection);
  if (outcome.failed()) return outcome;
  PutRequest request;
  outcome = preparePut(hconn, hobj, md, pmo, length, buffer, &request);
  if (outcome.failed()) return outcome;
  std::string why;
  // fromStomp takes `why` by const reference, so it reads the text after request has written it,
  // whichever argument is evaluated first. Taken by value, it could be copied while still empty.
  outcome = fromStomp(connection->stomp->request(sendFrame(request), &why), why, MQRC_CONNECTION_BROKEN);
  // A put the broker accepted still reports what the mapping found, such as the priority warning;
  // a broker failure takes its place.
  return outcome.ok() ? request.mapped : outcome;
}

CallOutcome jmsSubscribe(MQHCONN hconn, MQHOBJ hobj) {
  QueueConnection* connection = nullptr;
  CallOutcome outcome = jmsSessionOf(hconn, &connection);
  if (outcome.failed()) return outcome;
  QueueObject* object = findObject(*connection, hobj, &outcome);
  if (!object) return outcome;
  if (!(object->options & (MQOO_INPUT_SHARED | MQOO_INPUT_EXCLUSIVE | MQOO_INPUT_AS_Q_DEF)))
    return callFailed(MQRC_NOT_OPEN_FOR_INPUT, "the queue " + object->queue + " is not open for input");
  // `subscribed` holds a single queue name, so a connection reads one queue, and asking again for
  // the same queue is refused too.
  if (!connection->subscribed.empty())
    return callFailed(MQRC_OPTIONS_ERROR, "the connection reads the queue " + connection->subscribed + " already");
  // With client-individual, an ACK settles just the message it names. The prefetch of 1 makes the
  // broker hold back the next message until the current one is acknowledged, so a caller has to
  // call ack between two receives.
  StompFrame frame{"SUBSCRIBE",
                   {{"id", kSubscription},
                    {"destination", stompDestination(object->queue)},
                    {"ack", "client-individual"},
                    {"prefetch-count", "1"}},
                   {}};
  std::string why;
  outcome = fromStomp(connection->stomp->request(std::move(frame), &why), why, MQRC_CONNECTION_BROKEN);
  // Recorded only once the broker has confirmed, so a refused SUBSCRIBE leaves the name empty and
  // jmsReceive goes on refusing.
  if (outcome.ok()) connection->subscribed = object->queue;
  return outcome;
}

// The reply queue of a MESSAGE's reply-to: the queue of a /amq/queue/ or /queue/ destination.
std::string replyQueue(const std::string* replyTo) {
  if (!replyTo) return {};
  // "/queue/REPLIES" gives "REPLIES", the bare name that stompDestination can prefix again for the
  // answer.
  for (std::string_view prefix : {"/amq/queue/", "/queue/"})
    if (replyTo->starts_with(prefix)) return replyTo->substr(prefix.size());
  // Any other kind of destination counts as no reply queue, just like a missing header.
  return {};
}

CallOutcome jmsReceive(MQHCONN hconn, MQLONG waitMs, jms::JmsMessage* message) {
  QueueConnection* connection = nullptr;
  CallOutcome outcome = jmsSessionOf(hconn, &connection);
  if (outcome.failed()) return outcome;
  if (connection->subscribed.empty()) return callFailed(MQRC_NOT_OPEN_FOR_INPUT, "no queue is subscribed");
  // There is no unlimited wait here: MQWI_UNLIMITED, which is -1, is refused as well, unlike in
  // MQGET.
  if (waitMs < 0) return callFailed(MQRC_WAIT_INTERVAL_ERROR, "the wait is below 0");
  StompFrame frame;
  bool got = false;
  std::string why;
  outcome = fromStomp(connection->stomp->receive(int(waitMs), &frame, &got, &why), why, MQRC_CONNECTION_BROKEN);
  if (outcome.failed()) return outcome;
  // A wait that runs out is no STOMP failure: the outcome is good and `got` stays false, so it
  // gets its own reason code.
  if (!got) return callFailed(MQRC_NO_MSG_AVAILABLE, "no message came within the wait");
  const std::string* ack = frame.header("ack");
  // Without this header jmsAck would have nothing to name the message by. `*message` has not been
  // written yet at this point.
  if (!ack) return callFailed(MQRC_UNEXPECTED_ERROR, "the broker sent a message without an ack header");
  // The message-id is optional and becomes an empty string when absent. Only the body is moved out
  // of the frame below, so the header values can still be read there.
  const std::string* id = frame.header("message-id");
  *message = {std::move(frame.body), *ack, replyQueue(frame.header("reply-to")), id ? *id : std::string()};
  return {};
}

CallOutcome jmsAck(MQHCONN hconn, const jms::JmsMessage& message) {
  QueueConnection* connection = nullptr;
  CallOutcome outcome = jmsSessionOf(hconn, &connection);
  if (outcome.failed()) return outcome;
  std::string why;
  // The id of an ACK is the value of the MESSAGE's ack header, which jmsReceive kept in
  // message.ack, and not its message-id.
  return fromStomp(connection->stomp->request(StompFrame{"ACK", {{"id", message.ack}}, {}}, &why), why,
                   MQRC_CONNECTION_BROKEN);
}

}  // namespace
}  // namespace hq::mqi

namespace hq::mqi::jms {

void put(MQHCONN hconn, MQHOBJ hobj, PMQMD msgDesc, PMQPMO putMsgOpts, MQLONG bufferLength,
         PMQVOID buffer, PMQLONG compCode, PMQLONG reason) {
  reportOutcome(mqi::jmsPut(hconn, hobj, msgDesc, putMsgOpts, bufferLength, buffer), compCode, reason);
}

void subscribe(MQHCONN hconn, MQHOBJ hobj, PMQLONG compCode, PMQLONG reason) {
  reportOutcome(mqi::jmsSubscribe(hconn, hobj), compCode, reason);
}

void receive(MQHCONN hconn, MQLONG waitMs, JmsMessage* message, PMQLONG compCode, PMQLONG reason) {
  reportOutcome(mqi::jmsReceive(hconn, waitMs, message), compCode, reason);
}

void ack(MQHCONN hconn, const JmsMessage& message, PMQLONG compCode, PMQLONG reason) {
  reportOutcome(mqi::jmsAck(hconn, message), compCode, reason);
}

}  // namespace hq::mqi::jms
