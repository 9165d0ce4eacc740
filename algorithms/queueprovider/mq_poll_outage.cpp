// A broker that went away under the poll: the sessions are kept, since their servers wait for
// the broker on their own and a stop message could not reach them anyway; the queue manager is
// tried again until it answers, and polling goes on where it was. The stop connects again too
// when it finds the connection gone, so that its messages reach the sessions of a broker that
// came back since the last look.
#include <algorithm>

#include "algorithms/queueprovider/mq_poll.h"
#include "hatcher/config/logical_server_def.h"
#include "runtime/frame/log.h"

namespace hq {

void MqPoll::recordAccess(const char16_t* outcome) {
  const LbServerDefCopy* definition = mqServerOf(instance_)->definition;
  if (definition && definition->logicalServer) shtcLogicalServerRecordAccess(definition->logicalServer, outcome);
}

int64_t mqReconnectPauseMs(int64_t previous, int64_t pollMs) {
  return std::min(previous > 0 ? previous * 2 : pollMs, kMqReconnectPauseBoundMs);
}

bool MqPoll::awaitBroker() {
  away_ = true;
  instance_->started.store(0);
  recordAccess(u"Failed");
  int64_t pause = mqReconnectPauseMs(0, pollMs_);
  HQ_LOG_TEXT(logger_, LOG_WARN,
              "Server %s: queue manager %s is away; its %d sessions are kept and it is tried again "
              "from %d ms on.",
              serverName_, queueManager_, int32_t(sessions()), int32_t(pause));
  for (;;) {
    Wake wake = waitWakeup(pause);
    if (wake != Wake::kPoll) {
      failed_ = failed_ || wake == Wake::kFailed;
      return false;
    }
    Attempt attempt = connectOnce();
    if (attempt == Attempt::kOpen) break;
    if (attempt == Attempt::kFailed) {
      failed_ = true;
      return false;
    }
    pause = mqReconnectPauseMs(pause, pollMs_);
    HQ_LOG_TEXT(logger_, LOG_DEBUG, "Server %s: queue manager %s is tried again in %d ms.", serverName_,
                queueManager_, int32_t(pause));
  }
  away_ = false;
  pauseMs_ = pollMs_;
  recordAccess(u"Success");
  HQ_LOG_TEXT(logger_, LOG_INFO, "Server %s: queue manager %s answers again; polling goes on with %d sessions.",
              serverName_, queueManager_, int32_t(sessions()));
  return true;
}

bool MqPoll::reconnectForStop() {
  if (connectOnce() != Attempt::kOpen) return false;
  away_ = false;
  recordAccess(u"Success");
  HQ_LOG_TEXT(logger_, LOG_INFO, "Server %s: queue manager %s is connected again for the stop messages of %d sessions.",
              serverName_, queueManager_, int32_t(sessions()));
  return true;
}

}  // namespace hq
