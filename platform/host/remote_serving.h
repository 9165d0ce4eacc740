// What srvhatch does for remote calls beside the component: it keeps the runtime loaded for the
// connections handed to it, runs the local socket when one is asked for, and ends every served
// connection before the component goes.
#pragma once

#include <memory>
#include <string>

#include "platform/host/local_rux_socket.h"

namespace hq {

class HostKernel;
class RuxExtension;

class RemoteServing {
 public:
  explicit RemoteServing(HostKernel* kernel) : kernel_(kernel) {}
  ~RemoteServing();
  RemoteServing(const RemoteServing&) = delete;
  RemoteServing& operator=(const RemoteServing&) = delete;

  // Makes the local socket at `socketPath` (none when empty) before the component exists: its
  // clients wait in the backlog until start().
  bool open(const std::string& socketPath, std::string* error);
  // Once the component serves: loads the runtime and accepts on the local socket.
  bool start(std::string* error);
  // Stops accepting, removes the socket and ends every connection the runtime serves.
  void end();

 private:
  HostKernel* kernel_;
  RuxExtension* runtime_ = nullptr;
  bool ended_ = false;
  std::unique_ptr<LocalRuxSocket> local_;
};

}  // namespace hq
