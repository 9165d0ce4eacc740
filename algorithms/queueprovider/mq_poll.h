// One run of the poll routine: what its steps share. Internal to the queue providers.
#pragma once

#include <cstdint>

#include "algorithms/pickqueue/mq_polling.h"
#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/mq_queue_target.h"

namespace hq {

class Logger;
class Transcoder;

// What a broker that stopped or was killed answers: the connection broken under a call, or
// nothing listening for a new one. Trying again mends these once the broker is back.
bool mqBrokerAway(MQLONG reason);

class MqPoll {
 public:
  MqPoll(MqConnInst* instance, const MqPollMode& mode);
  ~MqPoll();
  MqPoll(const MqPoll&) = delete;
  MqPoll& operator=(const MqPoll&) = delete;

  // Step 1: the converter and the MQ structures; false once the failure is logged.
  bool setUp();
  // Step 2: MQCONNX and MQOPEN; false once the failure is logged (and a connection let go). A
  // broker that is away is waited for (awaitBroker) rather than given up.
  bool connect();
  // Steps 3 and 4: sessions by depth until a stop is asked for or polling cannot go on.
  void poll();
  // Step 5: the stop messages, MQCLOSE and MQDISC.
  void stop();
  // Step 6: the converter let go, then the wait for sessions to end within PollingKillTimeout.
  void waitForSessions();
  // Step 7: every process instance still listed is shut down.
  void shutDownProcesses();

  bool failed() const { return failed_; }

 private:
  // Step 3: one session, then more while below MinimumSessions (and the maximum); false when a
  // start failed.
  bool startSessions();
  // How one MQCONNX and MQOPEN ended: the queue open, the broker away (what a stopped or killed
  // broker answers; trying again mends it), or a failure that trying again cannot mend.
  enum class Attempt { kOpen, kAway, kFailed };
  Attempt connectOnce();
  // The broker is away: the sessions are kept (their servers wait for the broker themselves), the
  // queue reads as not open and the logical server's last access as failed, and the queue manager
  // is tried again after a pause (mqReconnectPauseMs), until it answers (true, logged at INFO) or a
  // stop is asked for (false). The failure that began it was logged at ERROR once; the tries are
  // logged at DEBUG.
  bool awaitBroker();
  // One MQCONNX and MQOPEN at the stop, for a connection found gone: true once the queue is open
  // again (logged at INFO), so that the stop messages can be put.
  bool reconnectForStop();
  // Lets go of the handles of a connection the broker broke, without logging what that answers.
  void dropConnection();
  void recordAccess(const char16_t* outcome);
  bool startOne();
  bool belowMaximum(int64_t count) const;
  // Waits on the wake-up event for timeout ms (below 0: without limit): kPoll once it timed out
  // or woke without a stop, kStop when a stop was asked for, kFailed when the wait failed
  // (logged).
  enum class Wake { kPoll, kStop, kFailed };
  Wake waitWakeup(int64_t timeout);
  // MQINQ of the depth: 1 read (*depth set), 0 warned, -1 failed (lastReason_ set).
  int inquireDepth(int64_t* depth);
  void putStopMessages(const char* body, uint64_t length);
  // One stop message: false when its put failed (*reason set), which is logged unless the
  // connection broke under it and it is not the last try.
  bool putStopMessage(const char* body, uint64_t length, bool lastTry, MQLONG* reason);
  void closeQueue();
  void disconnect();
  // The next pause after a failure that polling outlives.
  void lengthenPause();
  // Logs the layer's words for a call that did not end well.
  void logCallDetail(uint32_t level, const char16_t* call, MQLONG compCode, MQLONG reason);
  // Logs how a closing call on object ended: a warning as one, anything else not OK as failure.
  void logClosing(const char16_t* call, const char16_t* object, Status failure, MQLONG compCode, MQLONG reason);

  int64_t sessions() const { return instance_->sessionCount.get(); }

  MqConnInst* instance_;
  const MqCalls* calls_;
  bool clientConnection_;
  bool jms_;
  const MqQueueSettings* settings_;
  LbProcessor* processor_;
  Logger* logger_;
  Transcoder* transcoder_ = nullptr;
  MqQueueTarget target_;
  MQHCONN hconn_ = MQHC_UNUSABLE_HCONN;
  MQHOBJ hobj_ = MQHO_UNUSABLE_HOBJ;
  bool connected_ = false;
  bool opened_ = false;
  bool failed_ = false;
  bool away_ = false;
  MQLONG lastReason_ = MQRC_NONE;
  int64_t pollMs_;
  int64_t pauseMs_;
  int32_t threshold_;
  // Terminated texts for the log lines.
  char16_t serverName_[257] = {};
  const char16_t* queueManager_;
  const char16_t* queue_;
};

}  // namespace hq
