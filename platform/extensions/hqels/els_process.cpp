#include "platform/extensions/hqels/els_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace hq {
namespace {

std::u16string decimal(pid_t pid) {
  std::string digits = std::to_string(pid);
  return std::u16string(digits.begin(), digits.end());
}

int sendSignal(int pidfd, int signal) {
  return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The process group of a live process, from /proc; -1 when it cannot be read. The command name
// in parentheses may hold anything, so the fields are read after its closing parenthesis.
pid_t processGroupOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  ssize_t size = read(fd, text, sizeof text - 1);
  close(fd);
  if (size <= 0) return -1;
  text[size] = 0;
  const char* close = std::strrchr(text, ')');
  char state;
  int parent, group;
  if (!close || std::sscanf(close + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return pid_t(group);
}

}  // namespace

ElsProcessImpl::ElsProcessImpl(pid_t pid, int pidfd, uint64_t childId, ElsExitCallback callback,
                               std::u16string account)
    : pid_(pid),
      pidfd_(pidfd),
      childId_(childId),
      callback_(callback),
      identifier_(decimal(pid)),
      account_(std::move(account)) {}

ElsProcessImpl::~ElsProcessImpl() {
  if (pidfd_ >= 0) close(pidfd_);
}

void ElsProcessImpl::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  unref();
}

void ElsProcessImpl::unref() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

const char16_t* ElsProcessImpl::identifierText(uint32_t* length) {
  if (length) *length = uint32_t(identifier_.size());
  return identifier_.c_str();
}

const char16_t* ElsProcessImpl::accountName(uint32_t* length) {
  if (length) *length = uint32_t(account_.size());
  return account_.c_str();
}

Status ElsProcessImpl::terminate(StatusSink*, uint32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return HQ_OK;
  // The process leads its own group (setsid), so the group holds what it started; it is not
  // reaped yet, so neither its pid nor its group's number can have been given to another.
  kill(-pid_, SIGKILL);
  sendSignal(pidfd_, SIGKILL);
  return HQ_OK;
}

Status ElsProcessImpl::terminateMember(pid_t member, StatusSink* sink) {
  if (member == pid_) return terminate(sink, 0);
  // The pidfd fixes the process before its group is read: should the pid be reused meanwhile,
  // the signal goes to the process that was checked or to one already gone.
  int memberFd = member > 0 ? int(syscall(SYS_pidfd_open, member, 0)) : -1;
  if (memberFd < 0 || processGroupOf(member) != pid_) {
    if (memberFd >= 0) close(memberFd);
    return HQ_E_PROCESS_NOT_CHILD;
  }
  sendSignal(memberFd, SIGKILL);
  close(memberFd);
  return HQ_OK;
}

Status ElsProcessImpl::exitStatus(uint64_t* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ended_) return HQ_E_PROCESS_RUNNING;
  *status = status_;
  return HQ_OK;
}

void ElsProcessImpl::reap() {
  siginfo_t info{};
  int result;
  std::lock_guard<std::mutex> lock(mutex_);
  while ((result = waitid(idtype_t(P_PIDFD), id_t(pidfd_), &info, WEXITED)) < 0 && errno == EINTR) {
  }
  // A signal's number is kept apart from the exit codes (0 to 255) that the exit table reads; a
  // status the system no longer has (someone else collected it) reads as signal 0.
  if (result == 0 && info.si_code == CLD_EXITED) status_ = uint64_t(info.si_status & 0xff);
  else status_ = HQ_ELS_EXIT_SIGNAL + uint64_t(result == 0 ? info.si_status : 0);
  ended_ = true;
  close(pidfd_);
  pidfd_ = -1;
}

bool ElsProcessImpl::takeEnd(bool* deliver) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ended_ || !started_ || reported_) return false;
  reported_ = true;
  *deliver = !released_ && callback_;
  return true;
}

void ElsProcessImpl::reportEndIfDue() {
  bool deliver = false;
  if (!takeEnd(&deliver)) return;
  if (deliver) callback_(this);
  unref();
}

bool ElsProcessImpl::markStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  return ended_;
}

}  // namespace hq
