#include "examples/hqserver/queue_mode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "examples/hqserver/queue_link.h"
#include "examples/hqserver/queue_words.h"
#include "examples/hqserver/server_options.h"
#include "hq/mqi.h"

namespace hqserver {

namespace {

constexpr size_t kFirstBuffer = 64 * 1024;
constexpr size_t kLargestMessage = 4 * 1024 * 1024;

// A character field's text: up to its first NUL, trailing blanks dropped.
template <size_t N>
std::string fieldText(const MQCHAR (&field)[N]) {
  std::string text(field, strnlen(field, N));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

bool readVariable(const char* name, size_t longest, std::string* value, std::string* error) {
  const char* text = std::getenv(name);
  if (!text || !*text) {
    *error = std::string(name) + " is not set";
    return false;
  }
  *value = text;
  if (value->size() <= longest) return true;
  *error = std::string(name) + " is longer than " + std::to_string(longest) + " bytes";
  return false;
}

struct Message {
  MQMD descriptor = MQMD_DEFAULT;
  std::string body;
};

// An answer taken from the queue but not yet put: it is kept across a reconnection, so a message
// the broker has handed over is never left without its answer.
struct PendingAnswer {
  std::string queue;
  MQBYTE24 correlId = {};
  std::string body;
};

class QueueServer : QueueLink {
 public:
  explicit QueueServer(const QueueSettings& settings)
      : QueueLink(settings, MQDISC), stop_(queueStopMessage(settings.sessionId)), buffer_(kFirstBuffer) {}

  int run() {
    while (keepServing()) {
      if (!connected() && !connect()) {
        if (refused_) return say("connecting again cannot help: ending"), 1;
        pauseAfterFailure(&pauseMs_);
        continue;
      }
      if (pending_ && !putReply(*pending_) && !connected()) {
        pauseAfterFailure(&pauseMs_);
        continue;
      }
      pending_.reset();
      Message message;
      if (!(settings_.leaveWork ? getStopOnly(&message) : get(&message))) continue;
      if (message.body == stop_) {
        say("the stop message of session " + settings_.sessionId + " arrived: ending");
        disconnect();
        return 0;
      }
      take(message);
    }
    sayWhyServingStopped();
    if (pending_) say("the answer owed on queue " + pending_->queue + " was never put");
    disconnect();
    return 0;
  }

 private:
  bool connect() {
    MQCNO options = MQCNO_DEFAULT;
    MQCHAR48 name;
    putField(name, settings_.queueManager);
    MQLONG compCode, reason;
    MQCONNX(name, &options, &connection_, &compCode, &reason);
    if (compCode == MQCC_FAILED) {
      connection_ = MQHC_UNUSABLE_HCONN;
      // An unknown queue manager or a refused login stays so until the settings change.
      refused_ = reason == MQRC_Q_MGR_NAME_ERROR || reason == MQRC_NOT_AUTHORIZED;
      return fail("MQCONNX", compCode, reason);
    }
    MQOD object = MQOD_DEFAULT;
    putField(object.ObjectName, settings_.queue);
    // A server that leaves the work puts back what it took by mistake (getStopOnly).
    MQLONG openOptions = MQOO_INPUT_SHARED | MQOO_FAIL_IF_QUIESCING;
    if (settings_.leaveWork) openOptions |= MQOO_OUTPUT;
    MQOPEN(connection_, &object, openOptions, &queue_, &compCode, &reason);
    if (compCode == MQCC_FAILED) {
      queue_ = MQHO_UNUSABLE_HOBJ;
      return fail("MQOPEN", compCode, reason);
    }
    say("serving queue " + settings_.queue + " of queue manager " + settings_.queueManager);
    pauseMs_ = 0;
    return true;
  }

  // The next message, waiting at most kQueueWaitMs. False when none came or the call failed (logged,
  // connection let go).
  bool get(Message* message) {
    MQLONG compCode, reason, length = 0;
    while (true) {
      MQGMO options = MQGMO_DEFAULT;
      options.Options = MQGMO_WAIT | MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
      options.WaitInterval = kQueueWaitMs;
      message->descriptor = MQMD_DEFAULT;
      MQGET(connection_, queue_, &message->descriptor, &options,
            static_cast<MQLONG>(buffer_.size()), buffer_.data(), &length, &compCode, &reason);
      if (reason != MQRC_TRUNCATED_MSG_FAILED || static_cast<size_t>(length) > kLargestMessage)
        break;
      buffer_.resize(static_cast<size_t>(length));  // the message stays queued: read it again
    }
    if (reason == MQRC_NO_MSG_AVAILABLE) return false;
    if (reason == MQRC_TRUNCATED_MSG_FAILED) return dropTooLong(length);
    if (compCode == MQCC_FAILED) return fail("MQGET", compCode, reason);
    message->body.assign(buffer_.data(), std::min(static_cast<size_t>(length), buffer_.size()));
    return true;
  }

  // The message at the head of the queue when it has the stop text's length; any other stays
  // where it is, and is looked at again after a second. Stop messages go ahead of the work (the
  // hatcher puts them at priority 9), so a server that leaves the work still meets its stop.
  bool getStopOnly(Message* message) {
    MQLONG compCode, reason, length = 0;
    MQGMO options = MQGMO_DEFAULT;
    options.Options = MQGMO_WAIT | MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
    options.WaitInterval = kQueueWaitMs;
    message->descriptor = MQMD_DEFAULT;
    // A buffer of no bytes: the message looked at goes back to its place, saying its length.
    MQGET(connection_, queue_, &message->descriptor, &options, 0, nullptr, &length, &compCode,
          &reason);
    if (reason == MQRC_NO_MSG_AVAILABLE) return false;
    if (compCode == MQCC_FAILED) return fail("MQGET", compCode, reason);
    if (reason != MQRC_TRUNCATED_MSG_FAILED) {
      say("an empty message was taken off the queue: dropped");
      return false;
    }
    if (static_cast<size_t>(length) != stop_.size()) {
      pauseUnlessStopped(unsigned(kQueueWaitMs));
      return false;
    }
    options.Options = MQGMO_NO_WAIT | MQGMO_NO_SYNCPOINT | MQGMO_FAIL_IF_QUIESCING;
    message->descriptor = MQMD_DEFAULT;
    MQGET(connection_, queue_, &message->descriptor, &options, static_cast<MQLONG>(stop_.size()),
          buffer_.data(), &length, &compCode, &reason);
    // Another reader was faster: what is now at the head is looked at next time.
    if (reason == MQRC_NO_MSG_AVAILABLE || reason == MQRC_TRUNCATED_MSG_FAILED) return false;
    if (compCode == MQCC_FAILED) return fail("MQGET", compCode, reason);
    message->body.assign(buffer_.data(), static_cast<size_t>(length));
    if (message->body.rfind(kQueueStopPrefix, 0) == 0) return true;
    putBack(*message);
    return false;
  }

  // A work message taken for a stop text goes back on the queue with its descriptor (its
  // message id, priority and expiry).
  void putBack(Message& message) {
    MQPMO options = MQPMO_DEFAULT;
    options.Options = MQPMO_NO_SYNCPOINT | MQPMO_FAIL_IF_QUIESCING;
    MQLONG compCode, reason;
    MQPUT(connection_, queue_, &message.descriptor, &options,
          static_cast<MQLONG>(message.body.size()), message.body.data(), &compCode, &reason);
    if (compCode == MQCC_FAILED)
      fail("MQPUT of a work message back on its queue", compCode, reason);
    else
      say("a work message of the stop text's length was put back on the queue");
  }

  // A message beyond kLargestMessage is taken off the queue cut short and not answered.
  bool dropTooLong(MQLONG length) {
    MQGMO options = MQGMO_DEFAULT;
    options.Options = MQGMO_NO_WAIT | MQGMO_NO_SYNCPOINT | MQGMO_ACCEPT_TRUNCATED_MSG;
    MQMD descriptor = MQMD_DEFAULT;
    MQLONG compCode, reason, got;
    MQGET(connection_, queue_, &descriptor, &options, static_cast<MQLONG>(buffer_.size()),
          buffer_.data(), &got, &compCode, &reason);
    if (compCode == MQCC_FAILED) return fail("MQGET", compCode, reason);
    say("a message of " + std::to_string(length) + " bytes is longer than " +
        std::to_string(kLargestMessage) + ": dropped");
    return false;
  }

  // Answers a message that is not this session's stop.
  void take(const Message& message) {
    if (message.body.rfind(kQueueStopPrefix, 0) == 0) {
      say("a stop message of another session (" + printable(message.body) + ") is not " +
          "this server's: dropped");
      return;
    }
    std::string replyQueue = fieldText(message.descriptor.ReplyToQ);
    if (replyQueue.empty()) {
      say("a message of " + std::to_string(message.body.size()) +
          " bytes names no reply queue: dropped");
      return;
    }
    pending_.emplace();
    pending_->queue = replyQueue;
    std::memcpy(pending_->correlId, message.descriptor.MsgId, sizeof pending_->correlId);
    pending_->body = "served: " + message.body;
  }

  bool putReply(const PendingAnswer& reply) {
    MQOD object = MQOD_DEFAULT;
    putField(object.ObjectName, reply.queue);
    MQHOBJ target = MQHO_UNUSABLE_HOBJ;
    MQLONG compCode, reason;
    MQOPEN(connection_, &object, MQOO_OUTPUT | MQOO_FAIL_IF_QUIESCING, &target, &compCode,
           &reason);
    if (compCode == MQCC_FAILED) return replyFailed("MQOPEN of the reply queue", compCode, reason);
    MQMD descriptor = MQMD_DEFAULT;
    descriptor.MsgType = MQMT_REPLY;
    descriptor.Persistence = MQPER_PERSISTENT;
    std::memcpy(descriptor.Format, MQFMT_STRING, sizeof descriptor.Format);
    std::memcpy(descriptor.CorrelId, reply.correlId, sizeof descriptor.CorrelId);
    MQPMO options = MQPMO_DEFAULT;
    options.Options = MQPMO_NO_SYNCPOINT | MQPMO_NEW_MSG_ID | MQPMO_FAIL_IF_QUIESCING;
    MQPUT(connection_, target, &descriptor, &options, static_cast<MQLONG>(reply.body.size()),
          const_cast<char*>(reply.body.data()), &compCode, &reason);
    MQLONG closeCode, closeReason;
    MQCLOSE(connection_, &target, MQCO_NONE, &closeCode, &closeReason);
    if (compCode == MQCC_FAILED) return replyFailed("MQPUT of the reply", compCode, reason);
    say("served a message; the reply is on queue " + reply.queue);
    return true;
  }

  // A reply that failed because the broker went is kept for the next connection; one the broker
  // refuses (a queue it does not take) is dropped, so it cannot hold the server up for ever.
  bool replyFailed(const char* call, MQLONG compCode, MQLONG reason) {
    if (reason == MQRC_CONNECTION_BROKEN || reason == MQRC_Q_MGR_NOT_AVAILABLE ||
        reason == MQRC_HOST_NOT_AVAILABLE)
      return fail(call, compCode, reason);
    say(failure(call, compCode, reason) + ": the answer is dropped");
    return false;
  }

  const std::string stop_;
  std::vector<char> buffer_;
  std::optional<PendingAnswer> pending_;
  unsigned pauseMs_ = 0;
  bool refused_ = false;
};

}  // namespace

bool queueNamedInEnvironment() { return std::getenv("ZELQUEUE") != nullptr; }

bool queueSettingsFromEnvironment(QueueSettings* settings, std::string* error) {
  if (!readVariable("ZELQSID", 36, &settings->sessionId, error) ||
      !readVariable("ZELQMGR", MQ_Q_MGR_NAME_LENGTH, &settings->queueManager, error) ||
      !readVariable("ZELQUEUE", MQ_Q_NAME_LENGTH, &settings->queue, error))
    return false;
  hq::RuxUuid id;
  if (parseUuidText(settings->sessionId, &id)) return true;
  *error = "ZELQSID is not a session id (36 hexadecimal digits with dashes)";
  return false;
}

std::string queueStopMessage(const std::string& sessionId) { return kQueueStopPrefix + sessionId; }

int serveQueue(const QueueSettings& settings) {
  catchStopSignals();
  rememberLauncher();
  return settings.jmsListener.empty() ? QueueServer(settings).run() : serveJmsQueue(settings);
}

}  // namespace hqserver
