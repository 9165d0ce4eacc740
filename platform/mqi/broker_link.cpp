/*
 * Carries queue operations to a broker over one rabbitmq-c connection and one channel. connect
 * must come first: it opens the socket, logs in and opens the channel with publisher confirms.
 * Library results pass through fromStatus and fromReply, which turn them into reason codes and
 * decide whether the link survives: a channel the broker closed is opened again, while a library
 * failure or a closed connection sets broken_. The queue operations test broken_ before they touch
 * the connection. publish and get also read frames directly, through awaitFrame and readContent.
 */
#include "platform/mqi/broker_link.h"

#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/mqi/broker_tls.h"

namespace hq::mqi {
namespace {

// AMQP keeps channel 0 for the connection's own methods, so work starts at 1.
constexpr amqp_channel_t kChannel = 1;
// Bounds of a connection's steps: an answer that does not come within them breaks the link
// rather than hold the caller for ever.
constexpr int kConnectSeconds = 10;
constexpr int kCallSeconds = 30;
// The largest frame offered at login, 128 KiB. A longer body comes in several frames, which
// readContent joins.
constexpr int kFrameMax = 131072;

// Borrows the text without copying it, so the text must outlive the library call. The cast is
// needed because amqp_bytes_t holds a non-const pointer.
amqp_bytes_t bytesOf(std::string_view text) {
  return {text.size(), const_cast<char*>(text.data())};
}

// Copies the bytes, so the result stays valid after the library's buffers are released.
std::string textOf(const amqp_bytes_t& bytes) {
  if (bytes.len == 0) return {};
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

// The reason a closing broker's code stands for.
MQLONG reasonOfReplyCode(uint16_t code) {
  switch (code) {
    case 404:  // NOT_FOUND
      return MQRC_UNKNOWN_OBJECT_NAME;
    case 403:  // ACCESS_REFUSED
    case 530:  // NOT_ALLOWED
      return MQRC_NOT_AUTHORIZED;
    // 406 ends up here too; declareQueue recognises it by lastReplyCode_ rather than by this
    // reason.
    default:
      return MQRC_UNEXPECTED_ERROR;
  }
}

std::string brokerSaid(uint16_t code, const amqp_bytes_t& text) {
  return "the broker answered " + std::to_string(code) + " " + textOf(text);
}

// A field has a meaning only when its flag is set. Fields without a flag keep what out already
// held, which is why get resets the properties first; only the delivery mode gets a default, 1
// (not persistent).
void readProperties(const amqp_basic_properties_t& p, BrokerProperties* out) {
  if (p._flags & AMQP_BASIC_TYPE_FLAG) out->type = textOf(p.type);
  if (p._flags & AMQP_BASIC_PRIORITY_FLAG) out->priority = p.priority;
  out->deliveryMode = (p._flags & AMQP_BASIC_DELIVERY_MODE_FLAG) ? p.delivery_mode : 1;
  if (p._flags & AMQP_BASIC_EXPIRATION_FLAG) out->expiration = textOf(p.expiration);
  if (p._flags & AMQP_BASIC_MESSAGE_ID_FLAG) out->messageId = textOf(p.message_id);
  if (p._flags & AMQP_BASIC_CORRELATION_ID_FLAG) out->correlationId = textOf(p.correlation_id);
  if (p._flags & AMQP_BASIC_REPLY_TO_FLAG) out->replyTo = textOf(p.reply_to);
}

// The result points into the strings of `in`, which must live until the publish call returns.
// Empty optional fields are left without their flag, so the receiver sees them as absent rather
// than as empty text.
amqp_basic_properties_t writeProperties(const BrokerProperties& in) {
  amqp_basic_properties_t p{};
  p._flags = AMQP_BASIC_TYPE_FLAG | AMQP_BASIC_PRIORITY_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG |
             AMQP_BASIC_MESSAGE_ID_FLAG;
  p.type = bytesOf(in.type);
  p.priority = in.priority;
  p.delivery_mode = in.deliveryMode;
  p.message_id = bytesOf(in.messageId);
  if (!in.expiration.empty()) {
    p._flags |= AMQP_BASIC_EXPIRATION_FLAG;
    p.expiration = bytesOf(in.expiration);
  }
  if (!in.correlationId.empty()) {
    p._flags |= AMQP_BASIC_CORRELATION_ID_FLAG;
    p.correlation_id = bytesOf(in.correlationId);
  }
  if (!in.replyTo.empty()) {
    p._flags |= AMQP_BASIC_REPLY_TO_FLAG;
    p.reply_to = bytesOf(in.replyTo);
  }
  return p;
}

}  // namespace

BrokerLink::~BrokerLink() { close(); }

CallOutcome BrokerLink::connect(const MqBroker& broker, const std::string& password,
                                const std::string& caFile) {
  brokerName_ = broker.host + ":" + std::to_string(broker.port);
  // The key repository is checked before a connection exists, so an unusable file is reported as
  // such and not as a network failure.
  if (!caFile.empty()) {
    CallOutcome usable = checkKeyRepository(caFile);
    broken_ = !usable.ok();
    if (broken_) return usable;
  }
  connection_ = amqp_new_connection();
  amqp_socket_t* socket = nullptr;
  // The socket belongs to the connection and is freed with it. A failed connection leaves socket
  // null, so the one test below covers both allocations.
  if (connection_) socket = caFile.empty() ? amqp_tcp_socket_new(connection_) : amqp_ssl_socket_new(connection_);
  if (!socket) return breakLink("no memory for a connection");
  if (!caFile.empty()) {
    // Checked above; a file changed since then leaves no TLS to set up.
    if (amqp_ssl_socket_set_cacert(socket, caFile.c_str()) != AMQP_STATUS_OK) {
      broken_ = true;
      return callFailed(MQRC_SSL_INITIALIZATION_ERROR, "the key repository " + caFile + " could not be loaded for TLS");
    }
    // Both checks must be switched on before the socket is opened, because the TLS handshake takes
    // place inside that call.
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 1);
  }
  timeval connectBound{kConnectSeconds, 0};
  int status = amqp_socket_open_noblock(socket, broker.host.c_str(), broker.port, &connectBound);
  // The library's status codes are negative and count downwards, so the TLS errors run from
  // AMQP_STATUS_SSL_ERROR down to just above the NEXT_VALUE marker.
  if (status <= AMQP_STATUS_SSL_ERROR && status > _AMQP_STATUS_SSL_NEXT_VALUE) {
    broken_ = true;
    return callFailed(MQRC_SSL_INITIALIZATION_ERROR, "the TLS handshake with the broker at " + brokerName_ +
                                                         " failed: " + amqp_error_string2(status));
  }
  if (status == AMQP_STATUS_HOSTNAME_RESOLUTION_FAILED) {
    broken_ = true;
    return callFailed(MQRC_HOST_NOT_AVAILABLE,
                      "the broker's host " + broker.host + " is not known");
  }
  // What remains, such as a refused connection or a timeout, means that the broker could not be
  // reached.
  if (status != AMQP_STATUS_OK) {
    broken_ = true;
    return callFailed(
        MQRC_Q_MGR_NOT_AVAILABLE,
        "the broker at " + brokerName_ + " cannot be reached: " + amqp_error_string2(status));
  }
  // Set before the login so that it is bounded too. The second bound covers the library's later
  // request-and-answer calls; frames read by awaitFrame carry their own.
  timeval callBound{kCallSeconds, 0};
  amqp_set_handshake_timeout(connection_, &callBound);
  amqp_set_rpc_timeout(connection_, &callBound);
  // No heartbeats: the library answers them only inside its calls, so a caller that waits longer
  // between calls would lose its connection; a broker that ends closes the socket, which is seen.
  amqp_rpc_reply_t reply =
      amqp_login(connection_, broker.vhost.c_str(), 0, kFrameMax, 0, AMQP_SASL_METHOD_PLAIN,
                 broker.user.c_str(), password.c_str());
  // A broker may refuse a login by just closing the socket. At this point that is reported as a
  // refusal, where fromReply would call it a broken connection.
  if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
      (reply.library_error == AMQP_STATUS_CONNECTION_CLOSED ||
       reply.library_error == AMQP_STATUS_SOCKET_CLOSED)) {
    broken_ = true;
    return callFailed(MQRC_NOT_AUTHORIZED, "the broker at " + brokerName_ +
                                               " refused the login of " + broker.user +
                                               " to the virtual host " + broker.vhost);
  }
  CallOutcome login = fromReply(reply, "the login of " + broker.user + " at " + brokerName_);
  if (!login.ok()) return login;
  return openChannel();
}

// Serves both the first connection and fromReply, which calls it after the broker closed the
// channel. The library calls send and wait; their result is picked up with amqp_get_rpc_reply.
CallOutcome BrokerLink::openChannel() {
  amqp_channel_open(connection_, kChannel);
  CallOutcome outcome = fromReply(amqp_get_rpc_reply(connection_), "opening a channel");
  if (!outcome.ok()) return outcome;
  amqp_confirm_select(connection_, kChannel);
  // The broker numbers confirms from 1 again on each new channel, so the count must restart with
  // it or awaitConfirm would compare against old tags.
  published_ = 0;
  return fromReply(amqp_get_rpc_reply(connection_), "asking for publisher confirms");
}

// Marks the link broken and returns the matching failure, so a caller can return it directly. The
// reason is kept, and later operations stopped by broken_ repeat it.
CallOutcome BrokerLink::breakLink(std::string why) {
  broken_ = true;
  breakReason_ = std::move(why);
  return brokenOutcome();
}

CallOutcome BrokerLink::brokenOutcome() const {
  return callFailed(MQRC_CONNECTION_BROKEN, "the connection to the broker at " + brokerName_ +
                                                " is broken: " + breakReason_);
}

// Any status but OK breaks the link, a timeout included: an answer that came late could otherwise
// be taken for the answer to the next request.
CallOutcome BrokerLink::fromStatus(int status, const std::string& step) {
  if (status == AMQP_STATUS_OK) return {};
  return breakLink(step + ": " + amqp_error_string2(status));
}

// Sorts an answer into three results: success, a failure that leaves the link usable (the broker
// closed only the channel), and a failure that breaks it. For example, a 404 on a declare gives
// MQRC_UNKNOWN_OBJECT_NAME and the next call can go ahead on a fresh channel.
CallOutcome BrokerLink::fromReply(const amqp_rpc_reply_t& reply, const std::string& step) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return {};
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      break;
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return fromStatus(reply.library_error, step);
    default:
      return breakLink(step + ": no answer");
  }
  // The outcome is built before anything else is sent, while the decoded close is still at hand.
  // The broker needs the close-ok before the same channel number can be opened again. The caller
  // gets the original reason only if reopening worked; otherwise the reopening's failure matters
  // more.
  if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    const auto* closed = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
    lastReplyCode_ = closed->reply_code;
    CallOutcome outcome =
        callFailed(reasonOfReplyCode(closed->reply_code),
                   step + ": " + brokerSaid(closed->reply_code, closed->reply_text));
    amqp_channel_close_ok_t done{};
    int status = amqp_send_method(connection_, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &done);
    CallOutcome reopened = status == AMQP_STATUS_OK ? openChannel() : fromStatus(status, step);
    return reopened.ok() ? outcome : reopened;
  }
  // The close is answered on channel 0 and the link breaks in each case. Codes 403 and 530 are
  // reported as MQRC_NOT_AUTHORIZED this once; later operations get MQRC_CONNECTION_BROKEN.
  if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    const auto* closed = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
    std::string why = step + ": " + brokerSaid(closed->reply_code, closed->reply_text);
    uint16_t code = closed->reply_code;
    amqp_connection_close_ok_t done{};
    amqp_send_method(connection_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &done);
    breakLink(why);
    if (code == 403 || code == 530) return callFailed(MQRC_NOT_AUTHORIZED, why);
    return brokenOutcome();
  }
  return breakLink(step + ": an answer out of turn");
}

// With create the queue is declared durable; without it the declare is passive and changes nothing
// at the broker. After a 406 the function calls itself once with create false, on the channel that
// fromReply has reopened meanwhile.
CallOutcome BrokerLink::declareQueue(const std::string& queue, bool create) {
  if (broken_) return brokenOutcome();
  amqp_maybe_release_buffers(connection_);
  amqp_table_entry_t priority{};
  priority.key = amqp_cstring_bytes("x-max-priority");
  priority.value.kind = AMQP_FIELD_KIND_I32;
  priority.value.value.i32 = kMaxPriority;
  amqp_table_t arguments{1, &priority};
  amqp_queue_declare(connection_, kChannel, bytesOf(queue), !create, 1, 0, 0,
                     create ? arguments : amqp_empty_table);
  // fromReply writes this code only when a channel is closed, so it is cleared first; a 406 seen
  // below then surely belongs to this declare.
  lastReplyCode_ = 0;
  CallOutcome outcome = fromReply(amqp_get_rpc_reply(connection_), "declaring the queue " + queue);
  // 406: the queue was made by someone else with other arguments; it is used as it is.
  if (create && lastReplyCode_ == 406 && !broken_) return declareQueue(queue, false);
  if (outcome.reason == MQRC_UNKNOWN_OBJECT_NAME)
    outcome.why = "the queue " + queue + " does not exist";
  return outcome;
}

// A passive declare returns the number of messages ready for delivery; those handed out but not
// yet acknowledged are not in it. The unsigned count is capped to fit MQLONG: 3000000000 becomes
// 2147483647.
CallOutcome BrokerLink::queueDepth(const std::string& queue, MQLONG* depth) {
  if (broken_) return brokenOutcome();
  amqp_maybe_release_buffers(connection_);
  amqp_queue_declare_ok_t* declared =
      amqp_queue_declare(connection_, kChannel, bytesOf(queue), 1, 0, 0, 0, amqp_empty_table);
  CallOutcome outcome = fromReply(amqp_get_rpc_reply(connection_), "asking the depth of " + queue);
  if (outcome.reason == MQRC_UNKNOWN_OBJECT_NAME)
    outcome.why = "the queue " + queue + " does not exist";
  // Must come before the count is read, since a failed declare returns a null pointer.
  if (!outcome.ok()) return outcome;
  *depth = MQLONG(std::min<uint32_t>(declared->message_count, INT32_MAX));
  return {};
}

CallOutcome BrokerLink::publish(const std::string& queue, const BrokerProperties& properties,
                                std::string_view body) {
  if (broken_) return brokenOutcome();
  amqp_maybe_release_buffers(connection_);
  // The empty exchange name below is AMQP's default exchange, which routes by queue name; hence
  // the queue is passed as the routing key.
  amqp_basic_properties_t wire = writeProperties(properties);
  // mandatory: a message no queue takes comes back instead of vanishing.
  int status = amqp_basic_publish(connection_, kChannel, amqp_empty_bytes, bytesOf(queue), 1, 0,
                                  &wire, bytesOf(body));
  if (status != AMQP_STATUS_OK) return fromStatus(status, "putting a message on " + queue);
  // Counts in step with the broker, which numbers publishes on a confirm channel 1, 2, 3. The new
  // value is the tag awaitConfirm looks for.
  ++published_;
  return awaitConfirm(queue);
}

// The time left is worked out anew from the deadline at each call, so a caller can spread one
// deadline over several frames. Running out of time breaks the link, whether noticed here or by
// the library.
CallOutcome BrokerLink::awaitFrame(std::chrono::steady_clock::time_point deadline, amqp_frame_t* frame,
                                   const std::string& step) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return breakLink(step + ": the broker sent nothing for 30 s");
  // Splits microseconds into the two timeval fields: 2500000 becomes 2 s and 500000 µs.
  timeval bound{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
  *frame = amqp_frame_t{};
  return fromStatus(amqp_simple_wait_frame_noblock(connection_, frame, &bound), step);
}

CallOutcome BrokerLink::readContent(size_t keep, BrokerDelivery* delivery, const std::string& step) {
  // Each frame gets its own 30 s, so a large body may take longer in total as long as frames keep
  // coming.
  auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(kCallSeconds); };
  amqp_frame_t frame;
  CallOutcome outcome = awaitFrame(deadline(), &frame, step);
  if (!outcome.ok()) return outcome;
  if (frame.frame_type != AMQP_FRAME_HEADER || frame.channel != kChannel ||
      frame.payload.properties.class_id != AMQP_BASIC_CLASS || !frame.payload.properties.decoded)
    return breakLink(step + ": the broker sent no message header");
  delivery->size = frame.payload.properties.body_size;
  // Tested before any memory is set aside for the body, since the size is whatever the broker
  // declared.
  if (delivery->size > kLargestBody)
    return breakLink(step + ": the broker declared a message of " + std::to_string(delivery->size) +
                     " bytes, more than the 512 MiB a message may hold");
  // Copied out now, because the release in the loop below gives back the memory that decoded
  // points into.
  readProperties(*static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded),
                 &delivery->properties);
  delivery->body.clear();
  // With keep 4096 and a declared size of 25165824, only 4096 bytes are reserved.
  delivery->body.reserve(std::min<uint64_t>(keep, delivery->size));
  // Frame by frame, each frame's memory given back before the next is read.
  for (uint64_t read = 0; read < delivery->size;) {
    amqp_maybe_release_buffers_on_channel(connection_, kChannel);
    outcome = awaitFrame(deadline(), &frame, step);
    if (!outcome.ok()) return outcome;
    if (frame.frame_type != AMQP_FRAME_BODY || frame.channel != kChannel)
      return breakLink(step + ": the broker ended a message before its body");
    const amqp_bytes_t& part = frame.payload.body_fragment;
    // read never exceeds size, so this subtraction cannot wrap, as adding part.len to read might.
    if (part.len > delivery->size - read) return breakLink(step + ": a message's body is longer than declared");
    // With keep 4096, a first part of 131064 bytes adds 4096 and each later part adds none. body
    // never grows past keep, so the subtraction stays at zero or above.
    size_t kept = std::min<size_t>(part.len, keep - delivery->body.size());
    delivery->body.append(static_cast<const char*>(part.bytes), kept);
    // Counts the whole part, dropped bytes included. The body must be read to its end, or its
    // remaining frames would meet the next call.
    read += part.len;
  }
  amqp_maybe_release_buffers_on_channel(connection_, kChannel);
  return {};
}

// Waits for the broker's verdict on the latest publish. One deadline covers the frames awaited
// here, while the content of a returned message is read under readContent's own bounds.
CallOutcome BrokerLink::awaitConfirm(const std::string& queue) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCallSeconds);
  const std::string step = "waiting for the confirm of a put on " + queue;
  bool returned = false;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return breakLink("the broker did not confirm a message put on " + queue + " within 30 s");
    amqp_frame_t frame;
    CallOutcome outcome = awaitFrame(deadline, &frame, step);
    if (!outcome.ok()) return outcome;
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    amqp_method_t& method = frame.payload.method;
    if (method.id == AMQP_BASIC_RETURN_METHOD) {
      // The returned message's content follows; it is read and dropped, the put fails.
      returned = true;
      BrokerDelivery dropped;
      outcome = readContent(0, &dropped, "reading a message the broker returned");
      if (!outcome.ok()) return outcome;
      // A returned message is still followed by an ack, so the wait goes on and the flag turns
      // that ack into a failure. Leaving now would leave the ack unread.
      continue;
    }
    if (method.id == AMQP_BASIC_ACK_METHOD || method.id == AMQP_BASIC_NACK_METHOD) {
      uint64_t tag = method.id == AMQP_BASIC_ACK_METHOD
                         ? static_cast<amqp_basic_ack_t*>(method.decoded)->delivery_tag
                         : static_cast<amqp_basic_nack_t*>(method.decoded)->delivery_tag;
      // Confirms of earlier publishes are passed over: with published_ at 3, tag 2 is skipped and
      // tag 3 decides.
      if (tag < published_) continue;
      if (method.id == AMQP_BASIC_NACK_METHOD)
        return callFailed(
            MQRC_Q_FULL, "the broker refused the message put on " + queue + " (the queue is full)");
      if (returned)
        return callFailed(MQRC_UNKNOWN_OBJECT_NAME, "the queue " + queue + " does not exist");
      return {};
    }
    if (method.id == AMQP_CHANNEL_CLOSE_METHOD || method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      // The close arrived as a plain frame, not as the answer to a call. Wrapped as a reply, it
      // goes through the same handling as the others, including the reopening of the channel.
      amqp_rpc_reply_t closed{};
      closed.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
      closed.reply = method;
      return fromReply(closed, "putting a message on " + queue);
    }
  }
}

// The message is fetched without automatic acknowledgement, so the broker holds it for this
// channel until ack or requeue is called with its tag.
CallOutcome BrokerLink::get(const std::string& queue, size_t keep, BrokerDelivery* delivery, bool* found) {
  *found = false;
  if (broken_) return brokenOutcome();
  amqp_maybe_release_buffers(connection_);
  std::string step = "getting a message from " + queue;
  amqp_rpc_reply_t reply = amqp_basic_get(connection_, kChannel, bytesOf(queue), 0);
  CallOutcome outcome = fromReply(reply, step);
  if (outcome.reason == MQRC_UNKNOWN_OBJECT_NAME)
    outcome.why = "the queue " + queue + " does not exist";
  // An empty queue is a success with *found still false, so callers must look at both.
  if (!outcome.ok() || reply.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) return outcome;
  const auto* got = static_cast<const amqp_basic_get_ok_t*>(reply.reply.decoded);
  delivery->tag = got->delivery_tag;
  // The old properties are cleared because readProperties skips absent fields. The redelivered
  // mark comes from the get-ok method, not from the header, and is read before readContent
  // releases buffers.
  delivery->properties = BrokerProperties{};
  delivery->properties.redelivered = got->redelivered != 0;
  outcome = readContent(keep, delivery, step);
  if (!outcome.ok()) return outcome;
  *found = true;
  return {};
}

// The broker sends no answer to an acknowledgement, so success means only that it was sent. The
// tag counts only on the channel that delivered the message. The final 0 limits it to this one
// message.
CallOutcome BrokerLink::ack(uint64_t tag) {
  if (broken_) return brokenOutcome();
  return fromStatus(amqp_basic_ack(connection_, kChannel, tag, 0), "acknowledging a message");
}

// The last argument, 1, asks the broker to requeue; with 0 the message would be discarded or
// dead-lettered.
CallOutcome BrokerLink::requeue(uint64_t tag) {
  if (broken_) return brokenOutcome();
  return fromStatus(amqp_basic_reject(connection_, kChannel, tag, 1), "giving a message back");
}

// Can be called repeatedly and before connect, as a null connection_ ends it at once; the
// destructor relies on that.
void BrokerLink::close() {
  if (!connection_) return;
  // The orderly close waits for the broker's answer, so it is left out on a broken link. The
  // connection's memory is freed either way.
  if (!broken_) amqp_connection_close(connection_, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(connection_);
  connection_ = nullptr;
  // Makes later operations stop at their broken_ test instead of using the null connection.
  broken_ = true;
  breakReason_ = "it was closed";
}

}  // namespace hq::mqi
