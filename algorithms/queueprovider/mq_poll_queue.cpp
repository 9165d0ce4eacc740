/*
 * Runs one poll of a queue from set-up to shutdown. mqtsPollQueue takes one MqPoll through its
 * steps, and poll() is the loop between connect and stop: wait on the wake-up event, ask the
 * depth, start sessions when too few run for it. The session count lives in the instance and is
 * read afresh, since sessions end outside this loop. pollMs_ is the steady interval, while
 * pauseMs_ grows after failures and falls back to it. failed_ decides the status returned at the
 * end.
 */
#include <algorithm>
#include <limits>

#include "algorithms/queueprovider/mq_jms_target.h"
#include "algorithms/queueprovider/mq_poll.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/processor/lb_processor.h"
#include "hq/host_event.h"
#include "hq/kernel.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

constexpr uint32_t kUtf8Encoding = 62;

uint32_t logged(int64_t value) {
  return uint32_t(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

const char16_t* orEmpty(const char16_t* text) { return text ? text : u""; }

}  // namespace

// The initializers build on each other: settings_ and jms_ feed later members, and pollMs_ feeds
// pauseMs_. The class must keep declaring them in this order.
MqPoll::MqPoll(MqConnInst* instance, const MqPollMode& mode)
    : instance_(instance),
      calls_(mode.calls),
      clientConnection_(mode.clientConnection),
      jms_(mode.jms),
      settings_(&mqServerOf(instance)->settings),
      processor_(mqAlgorithmOf(instance)->processor),
      logger_(mqAlgorithmOf(instance)->logger),
      pollMs_(std::max(settings_->pollingTimeoutMs, kMqPollFloorMs)),
      pauseMs_(pollMs_),
      // Without a maximum a Threshold below 1 would start a session at every poll while any
      // message waits; as 1, the sessions never outnumber the messages.
      threshold_(settings_->maximumSessions < 1 ? std::max(settings_->threshold, 1)
                                                : std::max(settings_->threshold, 0)),
      queueManager_(orEmpty(jms_ ? settings_->jmsConnFac : settings_->queueManager)),
      queue_(orEmpty(jms_ ? settings_->jmsDest : settings_->queue)) {
  const LbServerDefCopy* definition = mqServerOf(instance)->definition;
  const LbText* name = definition && definition->name.text && definition->name.length ? &definition->name : nullptr;
  const char16_t* text = name ? name->text : u"Polling server";
  // At most 256 units are copied into the zeroed 257, so the name stays terminated; 14 is the
  // length of the fallback text.
  uint64_t length = name ? std::min<uint64_t>(name->length, 256) : 14;
  std::copy(text, text + length, serverName_);
}

MqPoll::~MqPoll() {
  if (transcoder_) transcoder_->release();
}

bool MqPoll::setUp() {
  NlsService* nls = hqKernel->nlsService();
  transcoder_ = nls ? nls->transcoder(kUtf8Encoding) : nullptr;
  if (!transcoder_) {
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, HQ_MSG_MQ_80A);
    failed_ = true;
    return false;
  }
  Status built = jms_ ? mqtsBuildJmsTarget(*settings_, transcoder_, logger_, &target_)
                      : mqtsBuildTarget(*settings_, transcoder_, clientConnection_, logger_, &target_);
  if (built != HQ_OK) {
    failed_ = true;
    return false;
  }
  return true;
}

bool MqPoll::belowMaximum(int64_t count) const {
  return settings_->maximumSessions < 1 || count < settings_->maximumSessions;
}

bool MqPoll::startOne() {
  Status status = lbalgStartConnection(processor_, processor_->statusSink, instance_);
  // HQ_W_UUID is a warning: the session did start and must be counted.
  if (status != HQ_OK && status != HQ_W_UUID) {
    HQ_LOG_TEXT(logger_, LOG_WARN,
                "Server %s: a session could not be started (status 0x%8.8x); polling goes on.",
                serverName_, status);
    return false;
  }
  int64_t count = instance_->sessionCount.add(1);
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_SESSION_STARTED, serverName_, logged(count),
             logged(settings_->minimumSessions), logged(settings_->maximumSessions));
  return true;
}

bool MqPoll::startSessions() {
  // The body runs before the limits are tested, so one session is started even when the minimum is
  // already met; a caller that may be at the maximum has to check first. From no sessions, a
  // minimum of 3 and a maximum of 2 give 2.
  do {
    // A stop asked for meanwhile is seen by the wait that follows.
    if (instance_->pollStopRequested.load()) return true;
    if (!startOne()) return false;
  } while (belowMaximum(sessions()) && sessions() < settings_->minimumSessions);
  return true;
}

void MqPoll::lengthenPause() {
  int64_t bound = std::max(pollMs_, kMqRetryPauseBoundMs);
  // Comparing with half the bound keeps the doubling from passing it: with a bound of 60000, 20000
  // becomes 40000, and 40000 becomes 60000.
  pauseMs_ = pauseMs_ > bound / 2 ? bound : pauseMs_ * 2;
}

MqPoll::Wake MqPoll::waitWakeup(int64_t timeout) {
  HostEvent* wakeup = instance_->wakeupEvent;
  int32_t waitMs = timeout < 0 ? -1 : int32_t(std::min<int64_t>(timeout, std::numeric_limits<int32_t>::max()));
  Status waited = hqWait(nullptr, 1, &wakeup, nullptr, 0, waitMs);
  if (waited == HQ_E_TIMEOUT) return Wake::kPoll;
  // A wait that ends well without the event posted counts as a failure too, so the loop cannot
  // spin on it.
  if (waited != HQ_OK || !wakeup->isPosted()) {
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_MSG_MQ_WAIT_FAILED, u"WAIT FOR WAKE UP EVENT",
                     waited == HQ_OK ? HQ_E_NOT_POSTED : waited);
    return Wake::kFailed;
  }
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_23);
  // The reset comes before the flag is read: a stop set and posted after it wakes the next wait,
  // whereas a later reset could wipe out that post.
  wakeup->hqEventReset();
  if (!instance_->pollStopRequested.load()) return Wake::kPoll;
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_STOP_REQUESTED);
  return Wake::kStop;
}

void MqPoll::poll() {
  if (!startSessions()) lengthenPause();
  int64_t timeout = pauseMs_;
  for (;;) {
    Wake wake = waitWakeup(timeout);
    if (wake == Wake::kStop) return;
    if (wake == Wake::kFailed) {
      failed_ = true;
      return;
    }
    timeout = pauseMs_;
    int64_t count = sessions();
    HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_24, serverName_, logged(pollMs_ / 1000), logged(count),
               logged(settings_->maximumSessions));
    // Also at the maximum: the inquiry is what finds a broker gone, so that the poller connects
    // again (and its stop messages have a connection) while no session ends.
    int64_t depth = 0;
    int read = inquireDepth(&depth);
    if (read < 0) {
      // Only a broker that is away is waited for; any other failed inquiry ends polling.
      if (!mqBrokerAway(lastReason_)) {
        failed_ = true;
        return;
      }
      dropConnection();
      // False means a stop or a failure, and awaitBroker has already set failed_ for the latter.
      if (!awaitBroker()) return;
      // What waited meanwhile is looked at once the queue is open again.
      timeout = 0;
      continue;
    }
    if (read == 0) {
      lengthenPause();
      timeout = pauseMs_;
      continue;
    }
    // The sessions are taken to cover Threshold messages each. With 3 sessions and a Threshold of
    // 5, a depth of 15 starts none and 16 starts one.
    int64_t taken = count * threshold_;
    HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_DEPTH, queueManager_, queue_, int32_t(depth),
               logged(threshold_), logged(taken));
    bool wanted = count < settings_->minimumSessions || taken < depth;
    if (wanted && belowMaximum(count) && !startSessions()) {
      lengthenPause();
    } else {
      // Reached also when no session was wanted: a depth that could be read is enough to end the
      // longer pauses.
      pauseMs_ = pollMs_;
    }
    timeout = pauseMs_;
  }
}

Status mqtsPollQueue(MqConnInst* instance, const MqPollMode& mode) {
  MqPoll poll(instance, mode);
  // The stop needs an open connection, but the two steps after it run in every case. The wait
  // comes first, so that sessions can end by themselves before the rest are shut down.
  if (poll.setUp() && poll.connect()) {
    poll.poll();
    poll.stop();
  }
  poll.waitForSessions();
  poll.shutDownProcesses();
  return poll.failed() ? LB_E_MQ_POLL_ENDED : HQ_OK;
}

}  // namespace hq
