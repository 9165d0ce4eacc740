/*
 * Launches a server as a child process and observes it from outside. spawnServer prepares the
 * arguments, the environment and the descriptor moves, then hands back the process id and, when
 * asked, a pipe from standard error, which the caller closes. The readers and waitEnded turn their
 * limit into one deadline on the steady clock, so repeated short waits do not stretch it.
 * waitEnded also reaps the child, so its status can be collected once.
 */
#include "examples/hqserver/testing/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace hqserver {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for input on `fd` until `deadline`; false when it passes.
bool waitReadable(int fd, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd entry{fd, POLLIN, 0};
    // The cast drops fractions of a millisecond, so one is added: with 0.4 ms left the count is 0
    // and poll sleeps 1 ms instead of spinning.
    int n = poll(&entry, 1, static_cast<int>(left.count()) + 1);
    // A hangup or error also counts here, so the caller's read finds the end at once instead of
    // waiting out the limit.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The caller's environment with ZEL_SOCKET set to `zelSocket`, or left out when it is null.
std::vector<std::string> environmentWith(const char* zelSocket) {
  std::vector<std::string> environment;
  // The compared prefix includes the '=', so a longer name such as ZEL_SOCKET_X is kept.
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "ZEL_SOCKET=", 11) != 0) environment.push_back(*entry);
  if (zelSocket) environment.push_back(std::string("ZEL_SOCKET=") + zelSocket);
  return environment;
}

// The pointers reach into the strings' own storage, so `texts` must outlive the list unchanged.
// The closing null marks the end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

bool spawnServer(const std::string& program, const std::vector<std::string>& arguments,
                 int zelSocket, bool captureErrors, SpawnedServer* server, std::string* error,
                 const char* zelSocketText, int standardIo) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string number = std::to_string(zelSocket);
  // The text wins over the number; with neither, a ZEL_SOCKET of the caller's own is removed too.
  std::vector<std::string> envp = environmentWith(
      zelSocketText ? zelSocketText : zelSocket >= 0 ? number.c_str() : nullptr);
  int errors[2] = {-1, -1};
  if (captureErrors && pipe2(errors, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only.
  if (zelSocket >= 0) posix_spawn_file_actions_adddup2(&actions, zelSocket, zelSocket);
  if (captureErrors) posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  if (standardIo >= 0) {
    posix_spawn_file_actions_adddup2(&actions, standardIo, 0);
    posix_spawn_file_actions_adddup2(&actions, standardIo, 1);
  }
  std::vector<char*> argList = pointers(argv), envList = pointers(envp);
  int failure = posix_spawn(&server->pid, program.c_str(), &actions, nullptr, argList.data(),
                            envList.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, readToEnd on the other end would see no end of input
  // after the child exits.
  if (captureErrors) close(errors[1]);
  if (failure != 0) {
    if (captureErrors) close(errors[0]);
    *error = "posix_spawn " + program + ": " + std::strerror(failure);
    return false;
  }
  server->errorOutput = errors[0];
  return true;
}

bool readLine(int socket, std::chrono::milliseconds limit, std::string* line) {
  auto deadline = Clock::now() + limit;
  line->clear();
  while (line->empty() || line->back() != '\n') {
    if (!waitReadable(socket, deadline)) return false;
    char c;
    // One byte at a time, so whatever follows the newline stays in the socket for the next read.
    ssize_t n = read(socket, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line->push_back(c);
  }
  return true;
}

std::string readToEnd(int fd, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string text;
  char buffer[4096];
  while (waitReadable(fd, deadline)) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

int waitEnded(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    int status;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return -1;
    // Tested after waitpid, so even a limit of zero asks once.
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace hqserver
