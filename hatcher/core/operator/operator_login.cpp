/*
 * Limits password logins with one guard per HatcherState, built from a mutex, a throttle and a
 * timer thread. A conversation is admitted and given a serial, then arm queues its timers; the
 * thread sleeps until the earliest and either ends the connection or resumes the conversation. The
 * atomic login field settles races: whichever of a right password, the grace timer and the destroy
 * first moves it from waiting gives back the counted place. Stop must come before free.
 */
#include "hatcher/core/operator/operator_login.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hatcher/core/hatcher_state.h"
#include "runtime/login/login_throttle.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

using Clock = LoginThrottle::Clock;
using Time = LoginThrottle::Time;

// Conversations with no connection or no known address all get the empty string, so the throttle
// counts them together as one peer.
std::u16string peerOf(const OperatorConversation* conversation) {
  const ListenerConnection* connection = conversation->connection;
  if (!connection || !connection->peerAddress) return {};
  return std::u16string(connection->peerAddress, connection->peerAddressLength);
}

// Ends the connection unless something else ended it first.
void endConnection(ListenerConnection* connection, Status status) {
  uint32_t unset = 0;
  if (connection->status.compare_exchange_strong(unset, status)) connection->release();
}

}  // namespace

class OperatorLoginGuard {
 public:
  // One address may hold half of the places, but at least one: a maximum of 32 gives 16, and a
  // maximum of 1 gives max(1, 0) = 1 instead of shutting everyone out.
  OperatorLoginGuard(HatcherState* state, uint32_t graceSeconds, uint32_t waitingMax)
      : state_(state),
        graceSeconds_(graceSeconds),
        waitingMax_(waitingMax),
        perPeerMax_(std::max<uint32_t>(1, waitingMax / 2)) {}

  Status start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return HQ_E_THREAD_CREATE;
    }
    return HQ_OK;
  }

  // The flag is set under the mutex so that the thread cannot miss it between its test and its
  // wait. After the join the guard still answers calls, but timers added from then on stay
  // unfired.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool admit(OperatorConversation* conversation) {
    std::u16string peer = peerOf(conversation);
    bool tell;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      conversation->serial = ++serials_;
      // The overall limit is tested first, so the throttle is not entered when no place is left.
      // An admitted conversation must later pass through settle, which undoes both this count and
      // the peer's entry.
      if (waiting_ < waitingMax_ && throttle_.enter(peer, perPeerMax_)) {
        ++waiting_;
        refusing_ = false;
        return true;
      }
      tell = !refusing_;
      refusing_ = true;
    }
    conversation->login.store(SHTC_LOGIN_ENDED);
    // One line per episode: a flood of refusals must not flood the log as well.
    if (tell) {
      PeerText text = shtcPeerText(state_, conversation->connection);
      HQ_LOG_MSG(state_->logger, LOG_WARN, SHTC_MSG_OPER_LOGIN_BUSY, text.length, text.text,
                 waitingMax_, perPeerMax_);
    }
    return false;
  }

  void arm(OperatorConversation* conversation) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Arm is called again and again, so graceArmed keeps the grace time running from the first
    // call instead of being extended by later input.
    if (!conversation->graceArmed) {
      conversation->graceArmed = 1;
      if (conversation->login.load() == SHTC_LOGIN_WAITING)
        add(Clock::now() + std::chrono::seconds(graceSeconds_), conversation, false);
    }
    if (conversation->judgeDeferred && !conversation->judgeArmed) {
      conversation->judgeArmed = 1;
      add(Time(Clock::duration(conversation->judgeAt)), conversation, true);
    }
  }

  bool turn(OperatorConversation* conversation) {
    // A resumed password has already sat out its reserved time. Consuming turnCame lets it through
    // once without a second reservation, which could put it off again.
    if (conversation->turnCame) {
      conversation->turnCame = 0;
      return true;
    }
    std::u16string peer = peerOf(conversation);
    Time now = Clock::now();
    Time turn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      turn = throttle_.reserve(peer, now);
    }
    if (turn <= now) return true;
    // This only notes the wait; the next arm queues the timer from judgeAt, and judgeArmed is
    // cleared so that it does so for each new wait.
    conversation->judgeDeferred = 1;
    conversation->judgeArmed = 0;
    conversation->judgeAt = turn.time_since_epoch().count();
    return false;
  }

  bool failed(OperatorConversation* conversation) {
    std::u16string peer = peerOf(conversation);
    std::lock_guard<std::mutex> lock(mutex_);
    return throttle_.failed(peer, Clock::now());
  }

  bool passed(OperatorConversation* conversation) {
    // Settling comes first: once the grace timer has ended the login, even the right password is
    // not reported to the throttle as a success.
    if (!settle(conversation, SHTC_LOGIN_DONE)) return false;
    std::u16string peer = peerOf(conversation);
    std::lock_guard<std::mutex> lock(mutex_);
    throttle_.succeeded(peer);
    return true;
  }

  // The conversation stops waiting for its password: true for the one caller that moved it.
  bool settle(OperatorConversation* conversation, uint8_t to) {
    uint8_t waiting = SHTC_LOGIN_WAITING;
    if (!conversation->login.compare_exchange_strong(waiting, to)) return false;
    std::u16string peer = peerOf(conversation);
    std::lock_guard<std::mutex> lock(mutex_);
    --waiting_;
    throttle_.leave(peer);
    return true;
  }

 private:
  // Names its conversation by connection id and serial, not by pointer, because timers are not
  // removed when a login ends and may outlive the conversation.
  struct Timer {
    uint32_t connectionId;
    uint64_t serial;
    bool judge;  // a password's turn; else the end of the grace time
  };

  // Needs mutex_ held. The thread is woken only for a new earliest timer: with one due in 10
  // seconds, another for 60 changes nothing, while one for 2 must cut the sleep short.
  void add(Time when, OperatorConversation* conversation, bool judge) {
    bool earliest = timers_.empty() || when < timers_.begin()->first;
    timers_.emplace(when, Timer{conversation->connection->id, conversation->serial, judge});
    if (earliest) wake_.notify_one();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      Time now = Clock::now();
      std::vector<Timer> due;
      while (!timers_.empty() && timers_.begin()->first <= now) {
        due.push_back(timers_.begin()->second);
        timers_.erase(timers_.begin());
      }
      std::vector<LoginThrottle::Summary> summaries = throttle_.sweep(now, false);
      if (!due.empty() || !summaries.empty()) {
        // Firing takes mutex_ again through settle and arm, so it must run unlocked or the thread
        // would block on itself. The loop then starts over, as timers_ and stopping_ may have
        // changed meanwhile.
        lock.unlock();
        for (const Timer& timer : due) fire(timer);
        tell(summaries);
        lock.lock();
        continue;
      }
      // While addresses are remembered the summaries and the forgetting are looked at each second.
      Time next = timers_.empty() ? Time::max() : timers_.begin()->first;
      if (!throttle_.empty()) next = std::min(next, now + std::chrono::seconds(1));
      if (next == Time::max()) wake_.wait(lock);
      else wake_.wait_until(lock, next);
    }
    std::vector<LoginThrottle::Summary> summaries = throttle_.sweep(Clock::now(), true);
    lock.unlock();
    tell(summaries);
  }

  // The mode is tested before the record is cast, and the serial tells this conversation from any
  // other found under the same id. The hold from the find lasts until the release at the end, so
  // the connection outlives the work done here.
  void fire(const Timer& timer) {
    ListenerService* listener = state_->listener;
    ListenerConnection* connection = listener->findConnection(HQ_CONN_FIND_HELD, timer.connectionId);
    if (!connection) return;
    listener->releaseFound(connection);
    auto* conversation = connection->mode == HQ_CONV_MODE_OPERATOR
                             ? reinterpret_cast<OperatorConversation*>(connection->record)
                             : nullptr;
    if (conversation && conversation->serial == timer.serial && connection->status.load() == 0) {
      if (timer.judge) resume(conversation, connection);
      else expire(conversation, connection);
    }
    connection->release();
  }

  void expire(OperatorConversation* conversation, ListenerConnection* connection) {
    if (!settle(conversation, SHTC_LOGIN_ENDED)) return;
    PeerText text = shtcPeerText(state_, connection);
    HQ_LOG_MSG(state_->logger, LOG_INFO, SHTC_MSG_OPER_LOGIN_TIMEOUT, text.length, text.text,
               graceSeconds_);
    endConnection(connection, SHTC_MSG_OPER_LOGIN_TIMEOUT);
  }

  // The password's turn came: the conversation goes on here as a data report would.
  void resume(OperatorConversation* conversation, ListenerConnection* connection) {
    Status status;
    {
      std::lock_guard<std::mutex> turn(conversation->turn);
      if (!conversation->judgeDeferred) return;
      // Must be cleared before the lines are taken, since shtcOperatorTakeLines leaves the input
      // alone while it is set. The arm afterwards queues a timer if another password was put off.
      conversation->judgeDeferred = 0;
      conversation->turnCame = 1;
      status = shtcOperatorTakeLines(conversation);
      if (status == HQ_OK) arm(conversation);
    }
    if (status != HQ_OK) endConnection(connection, status);
  }

  void tell(const std::vector<LoginThrottle::Summary>& summaries) {
    for (const LoginThrottle::Summary& summary : summaries) {
      const std::u16string& peer = summary.peer;
      bool masked = state_->maskIdentities;
      HQ_LOG_MSG(state_->logger, LOG_WARN, SHTC_MSG_OPER_BAD_PASSWORDS, summary.untold,
                 static_cast<int>(masked ? textLength(kMaskedAddress) : peer.size()),
                 masked ? kMaskedAddress : peer.c_str(),
                 static_cast<uint32_t>(LoginThrottle::kSummaryPeriod.count()));
    }
  }

  HatcherState* state_;
  const uint32_t graceSeconds_;
  const uint32_t waitingMax_;
  const uint32_t perPeerMax_;
  // Guards stopping_, the counters, throttle_ and timers_. Where both are held, a conversation's
  // turn lock is taken first, as in resume.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint32_t waiting_ = 0;
  bool refusing_ = false;  // the refusal of this episode was logged
  uint64_t serials_ = 0;
  LoginThrottle throttle_;
  std::multimap<Time, Timer> timers_;
  std::thread thread_;
};

Status shtcOperatorLoginStart(HatcherState* state) {
  uint32_t grace = state->operatorLoginGrace ? state->operatorLoginGrace : SHTC_OPER_LOGIN_GRACE_DEFAULT;
  uint32_t waiting =
      state->operatorLoginWaiting ? state->operatorLoginWaiting : SHTC_OPER_LOGIN_WAITING_DEFAULT;
  auto* guard = new (std::nothrow) OperatorLoginGuard(state, grace, waiting);
  if (!guard) return HQ_E_NOMEM;
  Status status = guard->start();
  if (status != HQ_OK) {
    delete guard;
    return status;
  }
  state->operatorLogin = guard;
  return HQ_OK;
}

void shtcOperatorLoginStop(HatcherState* state) {
  if (state->operatorLogin) state->operatorLogin->stop();
}

// The thread must have been joined by the stop: destroying a std::thread that is still joinable
// calls std::terminate.
void shtcOperatorLoginFree(HatcherState* state) {
  delete state->operatorLogin;
  state->operatorLogin = nullptr;
}

bool shtcOperatorLoginAdmit(OperatorConversation* conversation) {
  OperatorLoginGuard* guard = conversation->state->operatorLogin;
  return !guard || guard->admit(conversation);
}

void shtcOperatorLoginArm(OperatorConversation* conversation) {
  if (OperatorLoginGuard* guard = conversation->state->operatorLogin) guard->arm(conversation);
}

bool shtcOperatorLoginTurn(OperatorConversation* conversation) {
  OperatorLoginGuard* guard = conversation->state->operatorLogin;
  return !guard || guard->turn(conversation);
}

bool shtcOperatorLoginFailed(OperatorConversation* conversation) {
  OperatorLoginGuard* guard = conversation->state->operatorLogin;
  return !guard || guard->failed(conversation);
}

bool shtcOperatorLoginPassed(OperatorConversation* conversation) {
  OperatorLoginGuard* guard = conversation->state->operatorLogin;
  return !guard || guard->passed(conversation);
}

// Does nothing for a login already done, ended or refused, because settle moves only one that is
// still waiting.
void shtcOperatorLoginLeave(OperatorConversation* conversation) {
  if (OperatorLoginGuard* guard = conversation->state->operatorLogin)
    guard->settle(conversation, SHTC_LOGIN_ENDED);
}

}  // namespace hq
