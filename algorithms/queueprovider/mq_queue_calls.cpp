// The MQ calls of the poll routine and what each outcome means: a warning is logged and
// tolerated (a second connection of the thread, 2002, silently), a failure logged at ERROR, and a
// broker that went away is said so once and waited for (mq_poll_outage.cpp).
#include "algorithms/queueprovider/mq_poll.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Output (stop messages), inquire (depth), set and set-all-context.
constexpr MQLONG kOpenOptions = MQOO_OUTPUT | MQOO_INQUIRE | MQOO_SET | MQOO_SET_ALL_CONTEXT;

}  // namespace

// The two reasons that mean the queue manager cannot be reached, as opposed to a call it refused.
// A failure with one of them leads to waiting; MQOPEN failing with 2085, for one, does not match
// and ends the attempt as kFailed.
bool mqBrokerAway(MQLONG reason) {
  return reason == MQRC_CONNECTION_BROKEN || reason == MQRC_Q_MGR_NOT_AVAILABLE;
}

void MqPoll::logCallDetail(uint32_t level, const char16_t* call, MQLONG compCode, MQLONG reason) {
  // The table may lack the error text entry, and the entry may give null; either way the
  // parentheses stay empty.
  const char* words = calls_->errorText ? calls_->errorText() : nullptr;
  HQ_LOG_TEXT(logger_, level, "%s: completion code %d, reason %d (%hs).", call, compCode, reason,
              words ? words : "");
}

bool MqPoll::connect() {
  Attempt attempt = connectOnce();
  // An absent broker is not counted as a failure here: awaitBroker() decides the result, and
  // failed_ is not touched by this method.
  if (attempt == Attempt::kAway) return awaitBroker();
  // failed_ is sticky: an attempt that opens does not clear an earlier failure.
  failed_ = failed_ || attempt == Attempt::kFailed;
  return attempt == Attempt::kOpen;
}

// One try at connecting and opening the queue. If MQOPEN fails, the connection just made is let go
// before returning, so the caller holds one only after kOpen.
MqPoll::Attempt MqPoll::connectOnce() {
  MQLONG compCode = MQCC_UNKNOWN;
  MQLONG reason = MQRC_NONE;
  calls_->connx(target_.qmgrName, &target_.cno, &hconn_, &compCode, &reason);
  if (compCode == MQCC_FAILED) {
    lastReason_ = reason;
    // A broker known to be away was logged at ERROR when it went; each try is a detail.
    if (away_ && mqBrokerAway(reason)) {
      logCallDetail(LOG_DEBUG, u"MQCONNX", compCode, reason);
      return Attempt::kAway;
    }
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_E_MQ_NAME_0F, serverName_, queueManager_, compCode, reason);
    logCallDetail(LOG_ERROR, u"MQCONNX", compCode, reason);
    // The first sight of an outage comes through here as well as a real refusal, so the reason is
    // tested once more.
    return mqBrokerAway(reason) ? Attempt::kAway : Attempt::kFailed;
  }
  if (compCode == MQCC_WARNING && reason != MQRC_ALREADY_CONNECTED) {
    HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_MQ_CALL_FAILED, u"MQCONNX", queueManager_, compCode, reason);
    logCallDetail(LOG_WARN, u"MQCONNX", compCode, reason);
  }
  // Set before MQOPEN, because dropConnection() and disconnect() skip a connection that is not
  // marked and would leave it held if the open failed.
  connected_ = true;
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_CONNECTED);

  calls_->open(hconn_, &target_.od, kOpenOptions, &hobj_, &compCode, &reason);
  if (compCode == MQCC_FAILED) {
    lastReason_ = reason;
    if (mqBrokerAway(reason)) {
      logCallDetail(away_ ? LOG_DEBUG : LOG_ERROR, u"MQOPEN", compCode, reason);
      // The broker is away, so the connection is dropped without logging how that went; the other
      // failure goes through disconnect(), which does log.
      dropConnection();
      return Attempt::kAway;
    }
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_E_MQ_NAME_10);
    logCallDetail(LOG_ERROR, u"MQOPEN", compCode, reason);
    disconnect();
    return Attempt::kFailed;
  }
  if (compCode == MQCC_WARNING) {
    HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_MQ_CALL_FAILED, u"MQOPEN", queue_, compCode, reason);
    logCallDetail(LOG_WARN, u"MQOPEN", compCode, reason);
  }
  opened_ = true;
  // Raised once both calls have got through. closeQueue(), disconnect() and dropConnection() do
  // not lower it again.
  instance_->started.store(1);
  HQ_LOG_MSG(logger_, LOG_DEBUG, LB_MSG_MQ_OPENED);
  return Attempt::kOpen;
}

// Lets go of whatever is held, queue before connection. The answers are ignored and both flags
// cleared regardless, so the next connectOnce() does not build on dead handles.
void MqPoll::dropConnection() {
  MQLONG compCode = MQCC_UNKNOWN;
  MQLONG reason = MQRC_NONE;
  if (opened_) calls_->close(hconn_, &hobj_, MQCO_NONE, &compCode, &reason);
  if (connected_) calls_->disc(&hconn_, &compCode, &reason);
  opened_ = false;
  connected_ = false;
}

// Returns 1 with the depth set, 0 on a warning with *depth untouched, so the caller must not use
// it then, and -1 on a failure, with *depth 0 and the reason kept in lastReason_.
int MqPoll::inquireDepth(int64_t* depth) {
  MQLONG selector = MQIA_CURRENT_Q_DEPTH;
  MQLONG value = 0;
  MQLONG compCode = MQCC_UNKNOWN;
  MQLONG reason = MQRC_NONE;
  calls_->inq(hconn_, hobj_, 1, &selector, 1, &value, 0, nullptr, &compCode, &reason);
  if (compCode == MQCC_OK) {
    *depth = value;
    return 1;
  }
  if (compCode == MQCC_WARNING) {
    HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_MQ_CALL_FAILED, u"MQINQ", u"MQIA_CURRENT_Q_DEPTH", compCode, reason);
    logCallDetail(LOG_WARN, u"MQINQ", compCode, reason);
    return 0;
  }
  HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, LB_MSG_MQ_CALL_ERROR, u"MQINQ", u"MQIA_CURRENT_Q_DEPTH");
  logCallDetail(LOG_ERROR, u"MQINQ", compCode, reason);
  lastReason_ = reason;
  *depth = 0;
  return -1;
}

void MqPoll::closeQueue() {
  if (!opened_) return;
  // Cleared before the call, so a close that fails is not tried again by a second closeQueue() or
  // by dropConnection().
  opened_ = false;
  MQLONG compCode = MQCC_UNKNOWN;
  MQLONG reason = MQRC_NONE;
  calls_->close(hconn_, &hobj_, MQCO_NONE, &compCode, &reason);
  logClosing(u"MQCLOSE", queue_, LB_E_MQ_NAME_11, compCode, reason);
}

void MqPoll::disconnect() {
  if (!connected_) return;
  connected_ = false;
  MQLONG compCode = MQCC_UNKNOWN;
  MQLONG reason = MQRC_NONE;
  calls_->disc(&hconn_, &compCode, &reason);
  logClosing(u"MQDISC", queueManager_, LB_E_MQ_NAME_12, compCode, reason);
}

// Shared by the two closing calls. Anything but OK or a warning counts as a failure, including
// MQCC_UNKNOWN, the value both callers start from.
void MqPoll::logClosing(const char16_t* call, const char16_t* object, Status failure, MQLONG compCode,
                        MQLONG reason) {
  if (compCode == MQCC_WARNING) {
    HQ_LOG_MSG(logger_, LOG_WARN, LB_MSG_MQ_CALL_FAILED, call, object, compCode, reason);
    logCallDetail(LOG_WARN, call, compCode, reason);
  } else if (compCode != MQCC_OK) {
    HQ_LOG_MSG_ERROR(logger_, LOG_ERROR, failure);
    logCallDetail(LOG_ERROR, call, compCode, reason);
  }
}

}  // namespace hq
