/*
 * Judges logins in three steps: a place and a turn under the mutex, the caller's check without it,
 * and the outcome recorded under it again. The mutex guards the throttle and the stop flag, and
 * log callbacks run after it is released.
 */
#include "runtime/login/throttled_logins.h"

#include <vector>

namespace hq {

using Clock = LoginThrottle::Clock;

std::u16string peerAddressOf(std::u16string_view peer) {
  size_t colon = peer.rfind(u':');
  // An unbracketed text with an earlier colon, such as "2001:db8::1", stays whole, because its
  // last group is not a port.
  if (colon == std::u16string_view::npos || colon + 1 == peer.size() ||
      peer.find_first_not_of(u"0123456789", colon + 1) != std::u16string_view::npos ||
      (peer.front() != u'[' && peer.find(u':') != colon))
    return std::u16string(peer);
  return std::u16string(peer.substr(0, colon));
}

Status ThrottledLogins::waitForTurn(std::unique_lock<std::mutex>& lock,
                                    const std::u16string& address) {
  if (stopping_) return HQ_E_CLOSED;
  if (!throttle_.enter(address, kPerAddress)) return HQ_E_LOGIN_BUSY;
  LoginThrottle::Time turn = throttle_.reserve(address, Clock::now());
  // The wait releases the mutex but keeps the place. A stop gives the place back here, since judge
  // returns without calling leave when this fails.
  if (stopped_.wait_until(lock, turn, [this] { return stopping_; })) {
    throttle_.leave(address);
    return HQ_E_CLOSED;
  }
  return HQ_OK;
}

Status ThrottledLogins::judge(const std::u16string& peer, std::u16string_view user,
                              const std::function<Status(std::string* why)>& check) {
  const std::u16string address = peerAddressOf(peer);
  std::unique_lock lock(mutex_);
  if (Status status = waitForTurn(lock, address)) return status;
  lock.unlock();
  std::string why;
  // The check runs unlocked, so a slow one does not hold up other addresses.
  Status status = check(&why);
  lock.lock();
  bool tell = false;
  // Any other status leaves the delay as it is: the try counted when its turn was reserved.
  if (status == HQ_E_LOGIN_REFUSED) tell = throttle_.failed(address, Clock::now());
  else if (status == HQ_OK) throttle_.succeeded(address);
  throttle_.leave(address);
  lock.unlock();
  if (tell && log_.refused) log_.refused(peer, user, why);
  return status;
}

void ThrottledLogins::sweep(bool all) {
  std::vector<LoginThrottle::Summary> due;
  {
    std::lock_guard lock(mutex_);
    due = throttle_.sweep(Clock::now(), all);
  }
  if (log_.summary)
    for (const LoginThrottle::Summary& summary : due) log_.summary(summary.peer, summary.untold);
}

void ThrottledLogins::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
}

}  // namespace hq
