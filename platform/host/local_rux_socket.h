// The local socket srvhatch serves remote calls on (--rux-socket): an AF_UNIX stream socket that
// only srvhatch's user may connect to. Each accepted connection goes to the runtime, which takes
// the caller's identity from the socket's peer credentials.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

#include "platform/host/local_socket_file.h"

namespace hq {

class HostKernel;
class Logger;
class RuxExtension;

class LocalRuxSocket {
 public:
  explicit LocalRuxSocket(Logger* logger) : logger_(logger) {}
  ~LocalRuxSocket() { close(); }
  LocalRuxSocket(const LocalRuxSocket&) = delete;
  LocalRuxSocket& operator=(const LocalRuxSocket&) = delete;

  // Binds and listens at `path`, mode 0600 from the start. A socket left there by a process that
  // is gone is replaced; false, with the reason, for any other file there, a socket someone
  // serves, or a failure of the system.
  bool open(const std::string& path, std::string* error);
  // Accepts on a thread of its own from now on and hands every connection to `runtime`, which the
  // caller keeps loaded until close().
  bool start(RuxExtension* runtime, std::string* error);
  // Stops accepting and removes the socket. Connections already handed over stay the runtime's.
  void close();

 private:
  void acceptLoop();
  void handOver(int fd);
  bool pause(int milliseconds);

  Logger* logger_;
  RuxExtension* runtime_ = nullptr;
  LocalSocketFile socket_;
  int stopFd_ = -1;  // an eventfd: readable once close() asks the loop to end
  std::thread acceptor_;
};

}  // namespace hq
