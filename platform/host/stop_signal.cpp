/*
 * Turns the blocked signals into values read from one descriptor, each read consuming one signal;
 * waitFor only adds a bounded poll before wait.
 */
#include "platform/host/stop_signal.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace hq {

StopSignal::StopSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC);
}

StopSignal::~StopSignal() {
  if (fd_ >= 0) close(fd_);
}

int StopSignal::wait() {
  signalfd_siginfo info{};
  for (;;) {
    ssize_t n = read(fd_, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      lastFromItself_ = info.ssi_pid == static_cast<uint32_t>(getpid());
      return static_cast<int>(info.ssi_signo);
    }
    // An interrupted read is tried again; any other failure counts as a stop, so that a caller's
    // loop ends instead of spinning.
    if (n < 0 && errno != EINTR) return SIGTERM;
  }
}

int StopSignal::waitFor(int milliseconds) {
  pollfd ready{fd_, POLLIN, 0};
  int count = poll(&ready, 1, milliseconds);
  // A timeout and a failed poll both give 0.
  return count > 0 ? wait() : 0;
}

}  // namespace hq
