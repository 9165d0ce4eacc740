// One run of the poll routine: what its steps share. Internal to the queue providers.
#pragma once

#include <cstdint>

#include "algorithms/pickqueue/mq_polling.h"
#include "algorithms/queueprovider/mq_poll_queue.h"
#include "algorithms/queueprovider/mq_queue_target.h"

namespace hq {

class Logger;
class Transcoder;

class MqPoll {
 public:
  MqPoll(MqConnInst* instance, const MqPollMode& mode);
  ~MqPoll();
  MqPoll(const MqPoll&) = delete;
  MqPoll& operator=(const MqPoll&) = delete;

  // Step 1: the converter and the MQ structures; false once the failure is logged.
  bool setUp();
  // Step 2: MQCONNX and MQOPEN; false once the failure is logged (and a connection let go).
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
  bool startOne();
  bool belowMaximum(int64_t count) const;
  // MQINQ of the depth: 1 read (*depth set), 0 warned, -1 failed.
  int inquireDepth(int64_t* depth);
  void putStopMessages(const char* body, uint64_t length);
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
  int64_t pollMs_;
  int64_t pauseMs_;
  int32_t threshold_;
  // Terminated texts for the log lines.
  char16_t serverName_[257] = {};
  const char16_t* queueManager_;
  const char16_t* queue_;
};

}  // namespace hq
