/*
 * Wraps a timerfd that open makes, arm sets and puts into the reactor's set, and drain reads
 * empty. watched_ records whether the descriptor is in the set, which decides between adding and
 * modifying it.
 */
#include "platform/extensions/hqruxsam/retry_timer.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace hq {

RetryTimer::~RetryTimer() {
  if (fd_ >= 0) ::close(fd_);
}

bool RetryTimer::open() {
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  return fd_ >= 0;
}

Status RetryTimer::arm(Reactor& reactor, int milliseconds, Reactor::Watch* watch) {
  if (fd_ < 0) return HQ_E_SOCKET;
  itimerspec when{};
  when.it_value.tv_sec = milliseconds / 1000;
  // 1500 milliseconds become 1 second and 500000000 nanoseconds. A total of 0 would disarm the
  // timer.
  when.it_value.tv_nsec = long(milliseconds % 1000) * 1000000L;
  if (::timerfd_settime(fd_, 0, &when, nullptr) != 0) return HQ_E_SOCKET;
  constexpr uint32_t kEvents = EPOLLIN | EPOLLONESHOT;
  // EPOLLONESHOT leaves the descriptor in the set but silent after an event, so later uses must
  // modify it.
  if (watched_) return reactor.modify(fd_, kEvents, watch);
  Status status = reactor.add(fd_, kEvents, watch);
  watched_ = status == HQ_OK;
  return status;
}

void RetryTimer::drain() {
  uint64_t expirations;
  if (fd_ >= 0) (void)!::read(fd_, &expirations, sizeof expirations);
}

void RetryTimer::remove(Reactor& reactor) {
  if (watched_) reactor.remove(fd_);
  watched_ = false;
}

}  // namespace hq
