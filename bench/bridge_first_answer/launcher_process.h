// A program that listens on a loopback port and starts a server per client (srvhatch, xinetd,
// systemd-socket-activate): started by the bench in a private folder, its output kept in a log
// file there, and stopped (SIGTERM, then SIGKILL) when the bench is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace firstanswer {

// A loopback port nobody listened on a moment ago.
uint16_t freePort();

// Whether something accepts on the loopback port (a connection to itself is nobody).
bool accepting(uint16_t port);

// The name of the user the bench runs as (its number when it has no name).
std::string userName();

// Writes a file only its owner may read. False with *error when it cannot.
bool writePrivateFile(const std::string& path, const std::string& text, std::string* error);

class LauncherProcess {
 public:
  LauncherProcess(std::string name, std::string logFile) : name_(std::move(name)), log_(std::move(logFile)) {}
  ~LauncherProcess() { stop(); }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  // Starts `command` (no shell), standard output and error going to the log file, and waits
  // until `port` accepts. False with *error (and the log's end) when it does not.
  bool start(const std::vector<std::string>& command, uint16_t port, std::string* error);
  // The processes it started that still exist (zombies included): servers still running or not
  // yet reaped.
  int children() const;
  // Waits until it has at most `count` children; false when `limit` passed first.
  bool awaitChildren(int count, std::chrono::milliseconds limit) const;
  // SIGTERM, and SIGKILL when it has not ended within 10 s; reaps it. Idempotent.
  void stop();
  std::string logTail() const;
  const std::string& logFile() const { return log_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace firstanswer
