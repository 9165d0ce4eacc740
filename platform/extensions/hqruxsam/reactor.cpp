#include "platform/extensions/hqruxsam/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace hq {

namespace {
constexpr int kBatch = 64;
}

Reactor::~Reactor() {
  stop();
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

Status Reactor::start() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) return HQ_E_SOCKET;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake descriptor has no watch
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) < 0) return HQ_E_SOCKET;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return HQ_E_THREAD_CREATE;
  }
  return HQ_OK;
}

void Reactor::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    uint64_t one = 1;
    while (::write(wake_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  runRetired();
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
  retired_.push_back(std::move(routine));
}

void Reactor::runRetired() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(retired_);
  }
  for (auto& routine : due) routine();
}

void Reactor::run() {
  epoll_event events[kBatch];
  for (;;) {
    // Everything retired so far was removed from epoll before this wait and the previous batch
    // has been handled in full: no event still names it.
    runRetired();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    int count = ::epoll_wait(epoll_, events, kBatch, -1);
    for (int i = 0; i < count; ++i) {
      auto* watch = static_cast<Watch*>(events[i].data.ptr);
      if (watch) watch->onEvents(events[i].events);
    }
  }
}

}  // namespace hq
