/*
 * Starts a command with its two outputs on pipes, reads both while it runs and reaps it, all
 * against one deadline. runCommandWithin drives the steps: open the pipes, spawn, close the
 * parent's write ends, collect, then wait for the exit. A command that runs out of time is killed
 * and reaped before the call returns. The returned message tells only that the command could not
 * be started; a time-out or a bad exit code is found in the result.
 */
#include "platform/extensions/hqegrid/slurm_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace hq {
namespace {

constexpr size_t kLargestOutput = 1 << 20;

// Owns both ends of a pipe. An end closed early is set to -1 so that the destructor does not close
// a number that may by then belong to another file.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int end : fd)
      if (end >= 0) close(end);
  }
  // Close-on-exec keeps these ends out of programs other threads start meanwhile; a stray copy of
  // a write end would hold back the end of output.
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void closeEnd(int which) {
    close(fd[which]);
    fd[which] = -1;
  }
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            Pipe& out, Pipe& err, int* error) {
  std::vector<char*> args, envp;
  // The pointers borrow from `argv` and `environment`, which must stay unchanged until the spawn
  // call returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Input comes from /dev/null, so a command that reads it gets end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // The actions run in the order added. This one must follow the dup2 calls, since it closes the
  // pipe ends they copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals pass through exec, so the child is given an empty mask and default
  // handling whatever this process has set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  *error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return *error ? -1 : pid;
}

// Reads both outputs until both close or the deadline passes; false on the deadline.
bool collect(int outFd, int errFd, std::chrono::steady_clock::time_point deadline, CommandResult* result) {
  // Both pipes are watched together: reading one to its end first could hang, with the child
  // blocked on the other once that is full.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* targets[2] = {&result->out, &result->err};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = poll(fds, 2, int(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    // After an interrupted poll `ready` is -1, so the loop is skipped and the time left is
    // computed again.
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        // Output past the limit is still read and dropped; if reading stopped, the child would
        // block on a full pipe until the deadline.
        if (targets[i]->size() < kLargestOutput) targets[i]->append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        // poll ignores a negative descriptor, so the closed output no longer wakes the loop. The
        // Pipe still owns and closes the real one.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A command that closed its outputs still gets only what is left of its time.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  while (true) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // waitpid has no time limit of its own, so the exit is checked every 5 ms until the deadline.
    usleep(5000);
  }
}

}  // namespace

const char* runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       uint32_t timeOutSeconds, CommandResult* result) {
  return runCommandWithin(argv, environment, std::chrono::seconds(timeOutSeconds), result);
}

const char* runCommandWithin(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                             std::chrono::milliseconds bound, CommandResult* result) {
  *result = {};
  if (argv.empty()) return "no command";
  Pipe out, err;
  if (!out.open() || !err.open()) return "no pipe for its output";
  int error = 0;
  pid_t pid = spawn(argv, environment, out, err, &error);
  if (pid < 0) return error == ENOENT ? "the command is not installed (not in PATH)" : "it cannot be started";
  // The parent's write ends must go before reading starts: while one is open, read never reports
  // the end of output and each command would run into its deadline.
  out.closeEnd(1);
  err.closeEnd(1);
  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  if (!collect(out.fd[0], err.fd[0], deadline, result) || !waitUntil(pid, deadline, &status)) {
    // SIGKILL cannot be caught, so the blocking wait that follows ends soon, and it leaves no
    // zombie process.
    kill(pid, SIGKILL);
    waitFor(pid);
    result->timedOut = true;
    return nullptr;
  }
  result->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return nullptr;
}

std::string commandComplaint(const CommandResult& result) {
  // Without a newline find returns npos and substr takes the whole text. An empty first line falls
  // back to the exit code, even if later lines have text.
  std::string line = result.err.substr(0, result.err.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line.empty() ? "exit code " + std::to_string(result.exitCode) : line;
}

}  // namespace hq
