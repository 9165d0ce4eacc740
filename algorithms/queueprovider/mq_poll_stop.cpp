// The end of a poll: one stop message per session on the queue, the queue closed and the queue
// manager let go, a bounded wait for the sessions to end, and the rest shut down.
#include <algorithm>
#include <cstring>
#include <limits>

#include "algorithms/queueprovider/mq_poll.h"
#include "algorithms/queueprovider/mq_stop_message.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_clock.h"
#include "hq/host_event.h"
#include "hq/host_map.h"
#include "hq/kernel.h"
#include "hq/nls.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

constexpr char16_t kInstanceName[] = u"SRVHATCH.INSTANCE";
constexpr uint64_t kInstanceUnits = 36;

// A session whose server has ended is idle from before its end lowered the count until the model
// takes its process instance out of the list: the core no longer knows that server, so it is not
// asked to stop it.
bool sessionEnded(LbConnInst* process) {
  if (lbalgConnInstLock(process, 0, 1, 0) != HQ_OK) return false;
  bool ended = process->state == LB_INST_IDLE;
  lbalgConnInstUnlock(process, 0);
  return ended;
}

}  // namespace

void MqPoll::stop() {
  // Stopped while the broker was away: it may be back since the last try.
  if (!opened_ && !reconnectForStop()) {
    // No message can reach the sessions, which the kill wait then ends.
    HQ_LOG_TEXT(logger_, LOG_WARN, "Server %s: queue manager %s is away; no stop message is put.", serverName_,
                queueManager_);
    return;
  }
  // The configuration's queue session id, which every queue server it launched has as ZELQSID.
  char16_t id[kInstanceUnits];
  uint64_t size = sizeof id;
  Status status = hqKernel->hqNamedValueGet(kInstanceName, uint32_t(std::size(kInstanceName) - 1),
                                            HQ_NV_TEXT, id, &size);
  char body[kMqStopBodySize];
  uint64_t prefix = std::strlen(kMqStopPrefix);
  uint64_t length = 0;
  if (status == HQ_OK) {
    std::memcpy(body, kMqStopPrefix, prefix);
    status = transcoder_->fromUtf16(id, size / sizeof(char16_t), body + prefix,
                                    sizeof body - prefix, &length);
  }
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, status);
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_MSG_MQ_INSTANCE_UNKNOWN, serverName_, queue_, queueManager_);
  } else {
    putStopMessages(body, prefix + length);
  }
  closeQueue();
  disconnect();
}

void MqPoll::putStopMessages(const char* body, uint64_t length) {
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_STOP_PUT);
  // A connection that broke since the last look (a broker restarted meanwhile) is made again
  // once, and the message put again on it.
  bool reconnected = false;
  // Read again after each put: a session that ended meanwhile needs no message.
  for (int64_t put = 0; put < sessions(); ++put) {
    MQLONG reason = MQRC_NONE;
    if (putStopMessage(body, length, reconnected, &reason) || reconnected || !mqBrokerAway(reason)) continue;
    reconnected = true;
    HQ_LOG_TEXT(logger_, LOG_WARN,
                "Server %s: the connection to queue manager %s broke (reason %d); it is made again for "
                "the stop messages.",
                serverName_, queueManager_, reason);
    dropConnection();
    if (!reconnectForStop()) return;
    --put;
  }
}

bool MqPoll::putStopMessage(const char* body, uint64_t length, bool lastTry, MQLONG* reason) {
  MQMD md;
  MQPMO pmo;
  mqtsStopDescriptor(settings_->pollingKillTimeoutMs, &md, &pmo);
  MQLONG compCode = MQCC_UNKNOWN;
  calls_->put(hconn_, hobj_, &md, &pmo, MQLONG(length), const_cast<char*>(body), &compCode, reason);
  if (compCode != MQCC_FAILED) {
    HQ_LOG_MSG(logger_, LOG_TRACE, LB_MSG_MQ_STOP_1E);
    return true;
  }
  if (!lastTry && mqBrokerAway(*reason)) return false;
  HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_MSG_MQ_CALL_ERROR, u"MQPUT", u"STOP MESSAGE");
  logCallDetail(LOG_ERROR, u"MQPUT", compCode, *reason);
  return false;
}

void MqPoll::waitForSessions() {
  if (transcoder_) {
    transcoder_->release();
    transcoder_ = nullptr;
  }
  int64_t killMs = settings_->pollingKillTimeoutMs;
  if (killMs <= 0) return;
  HostEvent* wakeup = instance_->wakeupEvent;
  uint64_t began = lbNowMs();
  while (sessions() > 0) {
    uint64_t passed = lbNowMs() - began;
    if (passed >= uint64_t(killMs)) return;
    int64_t left = killMs - int64_t(passed);
    HQ_LOG_MSG(logger_, LOG_INFO, LB_MSG_MQ_27, serverName_,
               uint32_t(std::min<int64_t>((left + 999) / 1000, std::numeric_limits<uint32_t>::max())));
    int32_t waitMs = int32_t(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
    if (hqWait(nullptr, 1, &wakeup, nullptr, 0, waitMs) != HQ_OK) return;
    wakeup->hqEventReset();
  }
  uint64_t left = uint64_t(killMs) - std::min<uint64_t>(lbNowMs() - began, uint64_t(killMs));
  HQ_LOG_TEXT(logger_, LOG_INFO, "Server %s: every session has ended, %u ms before the kill wait's end.",
              serverName_, uint32_t(std::min<uint64_t>(left, std::numeric_limits<uint32_t>::max())));
}

void MqPoll::shutDownProcesses() {
  HostMap* processes = instance_->processInstances;
  if (!processes) return;
  // Held entries stay valid while the core's stop removes them.
  for (MapNode* entry = processes->hqMapNext(HQ_MAP_HOLD, nullptr); entry;) {
    auto* process = static_cast<LbConnInst*>(entry->value);
    if (process && !sessionEnded(process)) {
      Status status = lbalgShutdownConnection(processor_, process);
      if (status != HQ_OK) HQ_LOG_MSG(logger_, LOG_WARN, status);
    }
    MapNode* next = processes->hqMapNext(HQ_MAP_HOLD, entry);
    processes->hqMapUnhold(entry);
    entry = next;
  }
}

}  // namespace hq
