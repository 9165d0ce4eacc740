#include "platform/extensions/hqels/child_spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace hq {
namespace {

// The steps of the forked child, by the index it reports.
constexpr const char* kChildSteps[] = {"setsid",    "/dev/null", "stdout",      "stderr", "setgroups",
                                       "setresgid", "setresuid", "descriptors", "exec"};
enum ChildStep { kSetsid, kStdin, kStdout, kStderr, kSetgroups, kSetresgid, kSetresuid, kDescriptors, kExec };

struct ChildReport {
  int error;
  int step;
};

// Pointer arrays for exec, made before any process exists.
struct ExecArrays {
  explicit ExecArrays(const ChildPlan& plan) {
    for (const std::string& argument : plan.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : plan.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Copies of the inherited descriptors above the numbers the child gives them (3 + i), so that
// moving one into place never overwrites another; close-on-exec, closed again after the start.
class Handover {
 public:
  explicit Handover(const std::vector<int>& descriptors) {
    for (int fd : descriptors) {
      int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3 + int(descriptors.size()));
      if (copy < 0) {
        error_ = errno;
        return;
      }
      copies_.push_back(copy);
    }
  }
  ~Handover() {
    for (int copy : copies_) close(copy);
  }
  int error() const { return error_; }
  const std::vector<int>& copies() const { return copies_; }
  int firstFree() const { return 3 + int(copies_.size()); }

 private:
  std::vector<int> copies_;
  int error_ = 0;
};

int openPidfd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

SpawnFailure adopt(pid_t pid, SpawnedChild* child) {
  int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    int error = errno;
    kill(pid, SIGKILL);
    reap(pid);
    return {error, "pidfd_open"};
  }
  child->pid = pid;
  child->pidfd = pidfd;
  return {};
}

SpawnFailure spawnKeepingIdentity(const ChildPlan& plan, const Handover& handover,
                                  const ExecArrays& arrays, int errorOutput, SpawnedChild* child) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errorOutput, 1);
  posix_spawn_file_actions_adddup2(&actions, errorOutput, 2);
  for (size_t i = 0; i < handover.copies().size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, handover.copies()[i], 3 + int(i));
  posix_spawn_file_actions_addclosefrom_np(&actions, handover.firstFree());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int error = posix_spawn(&pid, plan.program.c_str(), &actions, &attributes, arrays.argv.data(),
                          arrays.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error) return {error, "exec"};
  return adopt(pid, child);
}

[[noreturn]] void childFails(int report, ChildStep step) {
  ChildReport record{errno, step};
  ssize_t ignored = write(report, &record, sizeof record);
  (void)ignored;
  _exit(127);
}

// Runs in the vforked child of a multi-threaded process: only async-signal-safe calls. The
// identity calls are the raw system calls, which change this one thread, the only one here
// (libc's would ask every thread of the process it shares memory with to change too).
[[noreturn]] void becomeServer(const ChildPlan& plan, const Handover& handover,
                               const ExecArrays& arrays, int errorOutput, int reportFd) {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and libc's own
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int report = fcntl(reportFd, F_DUPFD_CLOEXEC, handover.firstFree());
  if (report < 0) _exit(127);
  if (setsid() < 0) childFails(report, kSetsid);
  int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0) childFails(report, kStdin);
  if (dup2(errorOutput, 1) < 0) childFails(report, kStdout);
  if (dup2(errorOutput, 2) < 0) childFails(report, kStderr);
  const LaunchIdentity& identity = *plan.identity;
  if (syscall(SYS_setgroups, size_t(identity.groupCount), identity.groups) != 0)
    childFails(report, kSetgroups);
  if (syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0)
    childFails(report, kSetresgid);
  if (syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0)
    childFails(report, kSetresuid);
  for (size_t i = 0; i < handover.copies().size(); ++i)
    if (dup2(handover.copies()[i], 3 + int(i)) < 0) childFails(report, kDescriptors);
  // Everything from the first free number up, but the report channel (closed by the exec).
  unsigned first = unsigned(handover.firstFree());
  if ((unsigned(report) > first && syscall(SYS_close_range, first, unsigned(report) - 1, 0) != 0) ||
      syscall(SYS_close_range, unsigned(report) + 1, ~0U, 0) != 0)
    childFails(report, kDescriptors);
  execve(plan.program.c_str(), arrays.argv.data(), arrays.envp.data());
  childFails(report, kExec);
}

// vfork, not fork: the child borrows this process's memory until its exec instead of copying
// its page tables, which for srvhatch (many threads, a large address space) cost tens of
// milliseconds per launch as another user, against under one for posix_spawn. The child does
// what a vfork child may (it returns from nothing, calls only async-signal-safe functions and
// the raw identity calls, and ends in exec or _exit); all signals stay blocked across the vfork
// so that no handler of this process runs in the child before becomeServer resets them. (Under
// ThreadSanitizer vfork is a fork.)
pid_t vforkServer(const ChildPlan& plan, const Handover& handover, const ExecArrays& arrays,
                  int errorOutput, int reportFd) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  pid_t pid = vfork();
  if (pid == 0) becomeServer(plan, handover, arrays, errorOutput, reportFd);
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return pid;
}

SpawnFailure spawnTakingIdentity(const ChildPlan& plan, const Handover& handover,
                                 const ExecArrays& arrays, int errorOutput, SpawnedChild* child) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {errno, "pipe"};
  pid_t pid = vforkServer(plan, handover, arrays, errorOutput, report[1]);
  int forkError = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return {forkError, "vfork"};
  }
  // The report end closes at exec: nothing read means the server program runs.
  ChildReport record{};
  ssize_t got;
  while ((got = read(report[0], &record, sizeof record)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == 0) return adopt(pid, child);
  reap(pid);
  if (got != sizeof record || record.step < 0 || record.step > kExec) return {EIO, "child"};
  return {record.error, kChildSteps[record.step]};
}

}  // namespace

// The child holds no descriptor of this process but the ones the plan names: standard input is
// /dev/null, and standard output and error are both the relay's pipe, so that a server (which may
// run as another user) can neither write unmarked lines into srvhatch's log nor truncate it.
SpawnFailure spawnChild(const ChildPlan& plan, SpawnedChild* child) {
  Handover handover(plan.descriptors);
  if (handover.error()) return {handover.error(), "descriptors"};
  ExecArrays arrays(plan);
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC | O_NONBLOCK) != 0) return {errno, "pipe"};
  // The server's end blocks as a terminal would: a server writing much waits for the relay
  // instead of losing its lines.
  fcntl(errorPipe[1], F_SETFL, 0);
  SpawnFailure failure = plan.identity ? spawnTakingIdentity(plan, handover, arrays, errorPipe[1], child)
                                       : spawnKeepingIdentity(plan, handover, arrays, errorPipe[1], child);
  close(errorPipe[1]);
  if (failure.error)
    close(errorPipe[0]);
  else
    child->errorOutput = errorPipe[0];
  return failure;
}

}  // namespace hq
