// hqserver's queue mode over the JMS transport (hq/mqi_jms.h): the queue is read through a STOMP
// subscription, one unacknowledged message at a time. A message is acknowledged once it is done
// with, so a server that ends or loses the broker meanwhile leaves it to the next reader. With
// --leave-work a message that is not this session's stop is not taken: the session ends, which
// gives it back to its place at the head, and the queue is looked at again a second later.
#include <cstring>

#include "examples/hqserver/queue_mode.h"
#include "examples/hqserver/queue_link.h"
#include "examples/hqserver/queue_words.h"
#include "hq/mqi_jms.h"
#include "platform/mqi/stomp/stomp_names.h"

namespace hqserver {
namespace {

using hq::mqi::jms::JmsMessage;

class JmsQueueServer : QueueLink {
 public:
  explicit JmsQueueServer(const QueueSettings& settings)
      : QueueLink(settings, hq::mqi::jms::disc), stop_(queueStopMessage(settings.sessionId)) {}

  int run() {
    std::string why;
    // The launch names the definition's JMS destination as the queue.
    if (!hq::mqi::jmsQueueOfDestination(settings_.queue, &queueName_, &why))
      return say("ZELQUEUE " + printable(settings_.queue) + ": " + why), 2;
    while (keepServing()) {
      if (!connected() && !connect()) {
        if (refused_) return say("connecting again cannot help: ending"), 1;
        pauseAfterFailure(&pauseMs_);
        continue;
      }
      JmsMessage message;
      MQLONG compCode, reason;
      hq::mqi::jms::receive(connection_, kQueueWaitMs, &message, &compCode, &reason);
      if (reason == MQRC_NO_MSG_AVAILABLE) continue;
      if (compCode == MQCC_FAILED) {
        fail("receiving", compCode, reason);
        continue;
      }
      if (message.body == stop_) {
        acknowledge(message);
        say("the stop message of session " + settings_.sessionId + " arrived: ending");
        disconnect();
        return 0;
      }
      take(message);
    }
    sayWhyServingStopped();
    disconnect();
    return 0;
  }

 private:
  bool connect() {
    MQCD channel = MQCD_CLIENT_CONN_DEFAULT;
    putField(channel.ConnectionName, settings_.jmsListener);
    MQCNO options = MQCNO_DEFAULT;
    options.Version = MQCNO_VERSION_5;
    options.ClientConnPtr = &channel;
    MQCHAR48 name;
    putField(name, settings_.queueManager);
    MQLONG compCode, reason;
    hq::mqi::jms::connx(name, &options, &connection_, &compCode, &reason);
    if (compCode == MQCC_FAILED) {
      connection_ = MQHC_UNUSABLE_HCONN;
      refused_ = reason == MQRC_Q_MGR_NAME_ERROR || reason == MQRC_NOT_AUTHORIZED || reason == MQRC_CNO_ERROR;
      return fail("connecting", compCode, reason);
    }
    MQOD object = MQOD_DEFAULT;
    putField(object.ObjectName, queueName_);
    MQOPEN(connection_, &object, MQOO_INPUT_SHARED | MQOO_FAIL_IF_QUIESCING, &queue_, &compCode, &reason);
    if (compCode != MQCC_FAILED) hq::mqi::jms::subscribe(connection_, queue_, &compCode, &reason);
    if (compCode == MQCC_FAILED) return fail("subscribing", compCode, reason);
    say("serving queue " + settings_.queue + " of queue manager " + settings_.queueManager + " over STOMP at " +
        settings_.jmsListener);
    pauseMs_ = 0;
    return true;
  }

  void acknowledge(const JmsMessage& message) {
    MQLONG compCode, reason;
    hq::mqi::jms::ack(connection_, message, &compCode, &reason);
    if (compCode == MQCC_FAILED) fail("acknowledging", compCode, reason);
  }

  // A message that is not this session's stop.
  void take(const JmsMessage& message) {
    if (message.body.rfind(kQueueStopPrefix, 0) == 0) {
      say("a stop message of another session (" + printable(message.body) + ") is not this server's: dropped");
      acknowledge(message);
      return;
    }
    if (settings_.leaveWork) {
      disconnect();
      pauseUnlessStopped(unsigned(kQueueWaitMs));
      return;
    }
    if (message.replyTo.empty()) {
      say("a message of " + std::to_string(message.body.size()) + " bytes names no reply queue: dropped");
      acknowledge(message);
      return;
    }
    if (answer(message)) acknowledge(message);
  }

  // "served: " and the text on the reply queue; false when the broker went meanwhile (the
  // message, not acknowledged, is then served again).
  bool answer(const JmsMessage& message) {
    MQOD object = MQOD_DEFAULT;
    putField(object.ObjectName, message.replyTo);
    MQHOBJ target = MQHO_UNUSABLE_HOBJ;
    MQLONG compCode, reason;
    MQOPEN(connection_, &object, MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING, &target, &compCode, &reason);
    if (compCode == MQCC_FAILED) return fail("opening the reply queue", compCode, reason);
    MQMD descriptor = MQMD_DEFAULT;
    descriptor.MsgType = MQMT_REPLY;
    descriptor.Persistence = MQPER_PERSISTENT;
    MQPMO options = MQPMO_DEFAULT;
    std::string body = "served: " + message.body;
    hq::mqi::jms::put(connection_, target, &descriptor, &options, static_cast<MQLONG>(body.size()), body.data(),
                      &compCode, &reason);
    MQLONG closeCode, closeReason;
    MQCLOSE(connection_, &target, MQCO_NONE, &closeCode, &closeReason);
    if (compCode == MQCC_FAILED) return fail("putting the reply", compCode, reason);
    say("served a message; the reply is on queue " + message.replyTo);
    return true;
  }

  const std::string stop_;
  std::string queueName_;
  unsigned pauseMs_ = 0;
  bool refused_ = false;
};

}  // namespace

int serveJmsQueue(const QueueSettings& settings) { return JmsQueueServer(settings).run(); }

}  // namespace hqserver
