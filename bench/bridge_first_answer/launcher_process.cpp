/*
 * Runs a launcher as a child process and watches it from outside. start() spawns it with its
 * output in a log file and succeeds only once its port takes connections; awaitChildren() then
 * polls /proc for the servers it has started, and stop() ends it. The member pid_ links these
 * steps: it is -1 when there is no process to signal, and is reset as soon as the process is
 * reaped. The free functions supply what a launcher's configuration needs, such as a port and a
 * user name.
 */
#include "bench/bridge_first_answer/launcher_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace firstanswer {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Waits for the process to end within `limit`: true once it is reaped.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  do {
    int status;
    // WNOHANG returns 0 while the process still runs. The check comes before the time test, so
    // even a zero limit looks once.
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < deadline);
  return false;
}

}  // namespace

uint16_t freePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
  // socket never listens and is closed again so that the launcher can bind the port itself; 0 is
  // returned if either call fails.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

// The probe is a real connection, so a launcher may start a server for it.
bool accepting(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  sockaddr_in self{};
  socklen_t length = sizeof self;
  if (connected && getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) == 0)
    connected = self.sin_port != address.sin_port;
  close(s);
  return connected;
}

std::string userName() {
  passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : std::to_string(geteuid());
}

bool writePrivateFile(const std::string& path, const std::string& text, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (fd >= 0 && close(fd) != 0) written = false;
  if (!written) *error = "cannot write " + path + ": " + std::strerror(errno);
  return written;
}

bool LauncherProcess::start(const std::vector<std::string>& command, uint16_t port,
                            std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of descriptor 1, so that error output lands in the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointers borrow the strings in command, which outlive the spawn call; the cast only fits
  // the C signature.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // Returns the error number itself rather than setting errno, and searches the PATH when the name
  // has no slash.
  int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    pid_ = -1;
    *error = name_ + ": cannot start " + command[0] + ": " + std::strerror(failed);
    return false;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (!accepting(port)) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Already reaped, so the number may be reused; forgetting it keeps stop() from signalling a
      // stranger.
      pid_ = -1;
      *error = name_ + " ended before it listened:\n" + logTail();
      return false;
    }
    // Here the process still runs, so pid_ is kept and stop() can end it.
    if (Clock::now() > deadline) {
      *error = name_ + " did not listen on port " + std::to_string(port) + " within 30 s:\n" + logTail();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int LauncherProcess::children() const {
  // Each thread of the process keeps the children it started.
  std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return 0;
  int count = 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    // The file lists direct children as pids separated by spaces. An ended child stays listed
    // until it is reaped, and a thread that has gone meanwhile adds nothing.
    std::ifstream list(tasks + "/" + entry->d_name + "/children");
    pid_t child;
    while (list >> child) ++count;
  }
  closedir(folder);
  return count;
}

bool LauncherProcess::awaitChildren(int count, std::chrono::milliseconds limit) const {
  Clock::time_point deadline = Clock::now() + limit;
  while (children() > count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void LauncherProcess::stop() {
  // Needed before kill(), where -1 would mean every process this user may signal.
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  if (!reaped(pid_, std::chrono::seconds(10))) {
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no limit.
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::string LauncherProcess::logTail() const {
  std::ifstream file(log_);
  std::stringstream text;
  text << file.rdbuf();
  std::string all = text.str();
  // Keeps the last 4000 bytes: a log of 10000 is returned from offset 6000, possibly in the middle
  // of a line.
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

}  // namespace firstanswer
