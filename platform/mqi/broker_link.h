// One connection to a RabbitMQ broker with one channel in confirm mode: what the MQI calls ask of
// the broker, each step's failure given as the reason code the caller sees. After a failure of
// the connection itself the link is broken and every later step fails with
// MQRC_CONNECTION_BROKEN.
#pragma once

#include <amqp.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mqi/call_outcome.h"
#include "platform/mqi/message_mapping.h"
#include "platform/mqi/mq_settings.h"

namespace hq::mqi {

struct BrokerDelivery {
  uint64_t tag = 0;
  BrokerProperties properties;
  uint64_t size = 0;  // the body's length as the broker gave it
  std::string body;   // its first bytes, as many as the read kept
};

// The largest message body a broker may declare (RabbitMQ holds none larger): one above it is not
// read, the link breaks.
inline constexpr uint64_t kLargestBody = 512ull * 1024 * 1024;

class BrokerLink {
 public:
  BrokerLink() = default;
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;
  ~BrokerLink();

  // Over TLS when caFile names the PEM file of the certificate authorities the broker's
  // certificate must chain to (its host name checked too); in clear when it is empty.
  CallOutcome connect(const MqBroker& broker, const std::string& password, const std::string& caFile);
  // create: declared when missing (durable, x-max-priority 9); else only looked for.
  CallOutcome declareQueue(const std::string& queue, bool create);
  CallOutcome queueDepth(const std::string& queue, MQLONG* depth);
  // Returns once the broker confirmed that the queue holds the message.
  CallOutcome publish(const std::string& queue, const BrokerProperties& properties,
                      std::string_view body);
  // One basic.get, not acknowledged; *found false when the queue is empty. Of the body, at most
  // `keep` bytes are kept (the rest is read and dropped), so no broker makes it take more memory.
  CallOutcome get(const std::string& queue, size_t keep, BrokerDelivery* delivery, bool* found);
  CallOutcome ack(uint64_t tag);
  // Gives the message back to the queue for the next reader.
  CallOutcome requeue(uint64_t tag);
  void close();

  bool broken() const { return broken_; }

 private:
  CallOutcome openChannel();
  CallOutcome fromReply(const amqp_rpc_reply_t& reply, const std::string& step);
  CallOutcome fromStatus(int status, const std::string& step);
  CallOutcome breakLink(std::string why);
  CallOutcome awaitConfirm(const std::string& queue);
  // The next frame before the deadline; else the link breaks.
  CallOutcome awaitFrame(std::chrono::steady_clock::time_point deadline, amqp_frame_t* frame,
                         const std::string& step);
  // The content (header and body frames) after a basic.get-ok or basic.return, keeping at most
  // `keep` bytes of the body.
  CallOutcome readContent(size_t keep, BrokerDelivery* delivery, const std::string& step);
  CallOutcome brokenOutcome() const;

  amqp_connection_state_t connection_ = nullptr;
  bool broken_ = false;
  uint64_t published_ = 0;      // delivery tags of publishes on the current channel
  uint16_t lastReplyCode_ = 0;  // the code of the last channel the broker closed
  std::string brokerName_;
  std::string breakReason_;
};

}  // namespace hq::mqi
