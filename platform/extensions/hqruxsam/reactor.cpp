#include "platform/extensions/hqruxsam/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace hq {

namespace {
constexpr int kBatch = 64;
constexpr int kWaiters = 2;
}

Reactor::~Reactor() {
  runRetired();
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

Status Reactor::start(std::function<void()> nextTurn) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) return HQ_E_SOCKET;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake descriptor has no watch
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) < 0) return HQ_E_SOCKET;
  nextTurn_ = std::move(nextTurn);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_ = kWaiters;
  }
  for (int i = 0; i < kWaiters; ++i) nextTurn_();
  return HQ_OK;
}

// Every event passes here. The undefined-behaviour sanitizer's type check reads through a pipe of
// its own, which a process out of descriptors cannot make: checked here it would take each watch
// for an object of the wrong type just when the listener waits for descriptors.
__attribute__((no_sanitize("vptr"))) void Reactor::turn() {
  uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    number = ++turnsStarted_;
    activeTurns_.push_back(number);
  }
  epoll_event events[kBatch];
  int count = ::epoll_wait(epoll_, events, kBatch, -1);
  bool askForWaiter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    askForWaiter = --waiters_ == 0 && !stopping_;
    if (askForWaiter) waiters_++;
  }
  // Someone waits for what comes next while this thread handles what came, and maybe answers it.
  if (askForWaiter) nextTurn_();
  for (int i = 0; i < count; ++i) {
    auto* watch = static_cast<Watch*>(events[i].data.ptr);
    if (watch) watch->onEvents(events[i].events);
  }
  finishTurn(number);
}

void Reactor::finishTurn(uint64_t number) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    activeTurns_.erase(std::find(activeTurns_.begin(), activeTurns_.end(), number));
    uint64_t oldest = activeTurns_.empty()
                          ? std::numeric_limits<uint64_t>::max()
                          : *std::min_element(activeTurns_.begin(), activeTurns_.end());
    // A routine is due once every turn that may have been waiting when it was retired has
    // handled its events; a later turn began waiting after the socket had left the set.
    auto notDue = std::partition(retired_.begin(), retired_.end(),
                                 [oldest](const Retired& r) { return r.lastTurn >= oldest; });
    for (auto it = notDue; it != retired_.end(); ++it) due.push_back(std::move(it->routine));
    retired_.erase(notDue, retired_.end());
  }
  for (auto& routine : due) routine();
}

bool Reactor::takeAnotherTurn() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || waiters_ >= kWaiters) return false;
  waiters_++;
  return true;
}

void Reactor::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || wake_ < 0) return;
    stopping_ = true;
  }
  // Never read: the descriptor stays ready, so every wait from now on ends at once.
  uint64_t one = 1;
  while (::write(wake_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void Reactor::runRetired() {
  std::vector<Retired> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(retired_);
  }
  for (auto& retired : due) retired.routine();
}

Status Reactor::add(int fd, uint32_t events, Watch* watch) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = watch;
  return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0 ? HQ_OK : HQ_E_SOCKET;
}

Status Reactor::modify(int fd, uint32_t events, Watch* watch) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = watch;
  return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0 ? HQ_OK : HQ_E_SOCKET;
}

void Reactor::remove(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

void Reactor::retire(std::function<void()> routine) {
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.push_back({turnsStarted_, std::move(routine)});
}

}  // namespace hq
