/*
 * Runs one thread that waits on an epoll set for three things: pidfds of processes that ended, an
 * eventfd that wakes it, and a nested epoll set of the servers' output pipes. An ended process
 * leaves the set, is collected and has its end reported; piped output is cut into lines and
 * logged. Other threads add processes and pipes under mutex_, which also guards the due list and
 * the stop flag.
 */
#include "platform/extensions/hqels/reaper.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "runtime/frame/log.h"

namespace hq {

struct Reaper::ErrorRelay {
  int fd;
  Logger* logger;
  pid_t pid;
  std::string program;
  std::string partial;  // the start of a line not yet ended
};

Reaper::Reaper() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  relayEpoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up
  epoll_event relays{};
  relays.events = EPOLLIN;
  // A nested epoll descriptor reads as ready while a relay in it is. Its address marks the event,
  // so that null, this address and a process pointer can be told apart in run.
  relays.data.ptr = &relayEpoll_;
  if (epoll_ < 0 || wakeFd_ < 0 || relayEpoll_ < 0 ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event) != 0 ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, relayEpoll_, &relays) != 0)
    return;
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
  // Processes still running are neither killed nor reported; only the reaper's reference goes.
  for (ElsProcessImpl* process : watched_) process->unref();
  for (ElsProcessImpl* process : due_) process->unref();
  for (auto& [fd, relay] : relays_) {
    relayLines(*relay, true);
    close(fd);
  }
  if (relayEpoll_ >= 0) close(relayEpoll_);
  if (wakeFd_ >= 0) close(wakeFd_);
  if (epoll_ >= 0) close(epoll_);
}

bool Reaper::watch(ElsProcessImpl* process) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = process;
  if (stopping_ || epoll_ctl(epoll_, EPOLL_CTL_ADD, process->pidfd(), &event) != 0) {
    // The reaper's reference is given up here, so after false the caller must end and collect the
    // process itself.
    process->unref();
    return false;
  }
  watched_.insert(process);
  return true;
}

void Reaper::relayErrors(int fd, Logger* logger, pid_t pid, const std::string& program) {
  auto relay = std::make_unique<ErrorRelay>(ErrorRelay{fd, logger, pid, program, {}});
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = relay.get();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || epoll_ctl(relayEpoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(fd);
    return;
  }
  relays_.emplace(fd, std::move(relay));
}

// On the reaper's thread: what the processes wrote, read without waiting; a relay whose process
// closed its end is logged to its last byte and let go.
void Reaper::relayReady() {
  epoll_event events[16];
  int count = epoll_wait(relayEpoll_, events, 16, 0);
  for (int i = 0; i < count; ++i) {
    auto* relay = static_cast<ErrorRelay*>(events[i].data.ptr);
    char bytes[kLongestLine];
    ssize_t got;
    while ((got = read(relay->fd, bytes, sizeof bytes)) > 0) {
      relay->partial.append(bytes, size_t(got));
      relayLines(*relay, false);
    }
    // Empty for now, or interrupted; epoll is level-triggered here and reports again whatever is
    // left.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    relayLines(*relay, true);
    const int fd = relay->fd;  // the relay goes with its entry
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed explicitly because epoll keeps a closed descriptor while a duplicate of it lives, as
    // in a child being started. Close and erase share the lock, so a new pipe given the same
    // number cannot meet the old entry, which would make emplace drop the new relay.
    epoll_ctl(relayEpoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    relays_.erase(fd);
  }
}

void Reaper::relayLines(ErrorRelay& relay, bool ended) {
  size_t from = 0;
  for (;;) {
    size_t end = relay.partial.find('\n', from);
    size_t length = end == std::string::npos ? relay.partial.size() - from : end - from;
    // With "ab\ncd" the first pass logs "ab" and moves from to 3; "cd" then waits for its newline,
    // unless ended is set or it reaches kLongestLine.
    if (end == std::string::npos && !(ended && length) && length < kLongestLine) break;
    length = std::min(length, kLongestLine);
    // The line is the server's, not this source's: it names no source file.
    if (hqLogGate(relay.logger, LOG_INFO))
      hqLogWriteText(relay.logger, LOG_INFO, 0, 0, nullptr,
                     hqLogFormat(relay.logger, u"Server process %u (%hs) on standard output or error: %.*hs", 0,
                                 uint32_t(relay.pid), relay.program.c_str(), int(length),
                                 relay.partial.data() + from),
                     nullptr);
    from += length + (end == from + length ? 1 : 0);
  }
  relay.partial.erase(0, from);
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
    // Must precede reap, which closes the pidfd and sets it to -1.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, process->pidfd(), nullptr);
    watched_.erase(process);
  }
  process->reap();
  process->reportEndIfDue();
}

std::vector<ElsProcessImpl*> Reaper::takeDue() {
  // Drained before the list is taken: a wake that comes in between costs an empty round, while the
  // other order could lose it.
  uint64_t count;
  ssize_t ignored = read(wakeFd_, &count, sizeof count);
  (void)ignored;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ElsProcessImpl*> due;
  // Handing the list out lets callbacks run without mutex_, which a callback that starts another
  // server needs in watch.
  due.swap(due_);
  return due;
}

void Reaper::run() {
  epoll_event events[64];
  while (true) {
    int count = epoll_wait(epoll_, events, 64, -1);
    if (count < 0 && errno != EINTR) return;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &relayEpoll_) {
        relayReady();
        continue;
      }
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
