#include "platform/extensions/hqels/reaper.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace hq {

Reaper::Reaper() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up
  if (epoll_ < 0 || wakeFd_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

Reaper::~Reaper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    wake();
    thread_.join();
  }
  for (ElsProcessImpl* process : watched_) process->unref();
  for (ElsProcessImpl* process : due_) process->unref();
  if (wakeFd_ >= 0) close(wakeFd_);
  if (epoll_ >= 0) close(epoll_);
}

bool Reaper::watch(ElsProcessImpl* process) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = process;
  if (stopping_ || epoll_ctl(epoll_, EPOLL_CTL_ADD, process->pidfd(), &event) != 0) {
    process->unref();
    return false;
  }
  watched_.insert(process);
  return true;
}

void Reaper::startReturned(ElsProcessImpl* process) {
  if (!process->markStarted()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_.push_back(process);
  }
  wake();
}

void Reaper::wake() {
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

void Reaper::ended(ElsProcessImpl* process) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, process->pidfd(), nullptr);
    watched_.erase(process);
  }
  process->reap();
  process->reportEndIfDue();
}

std::vector<ElsProcessImpl*> Reaper::takeDue() {
  uint64_t count;
  ssize_t ignored = read(wakeFd_, &count, sizeof count);
  (void)ignored;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ElsProcessImpl*> due;
  due.swap(due_);
  return due;
}

void Reaper::run() {
  epoll_event events[64];
  while (true) {
    int count = epoll_wait(epoll_, events, 64, -1);
    if (count < 0 && errno != EINTR) return;
    for (int i = 0; i < count; ++i) {
      if (auto* process = static_cast<ElsProcessImpl*>(events[i].data.ptr)) {
        ended(process);
        continue;
      }
      for (ElsProcessImpl* process : takeDue()) process->reportEndIfDue();
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
  }
}

}  // namespace hq
