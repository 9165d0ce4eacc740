// The port a registered hqserver listens on for a reconnecting client when the hatcher asks
// (BeginReconnectListen): the client the hatcher redirects there is served as a -port server's
// clients are. Once that client is done the port is closed and given back to the hatcher
// (ReturnReconnectPort), which may then hand the server to another client on a new port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "examples/hqserver/client_watch.h"

namespace hq {
class TlsServer;
}

namespace hqserver {

class ActivityCalls;

class ReconnectPort : public std::enable_shared_from_this<ReconnectPort> {
 public:
  // Clients go to `watch`; the port goes back through `calls` (when given), and then `done`
  // (when given) is called: the server has no other client to wait for. With `tls`, a client
  // that opens TLS is served encrypted (the hatcher sends its encrypted clients here).
  ReconnectPort(std::string kind, std::shared_ptr<ClientWatch> watch,
                std::shared_ptr<ActivityCalls> calls, std::function<void()> done = nullptr,
                std::shared_ptr<const hq::TlsServer> tls = nullptr);
  ~ReconnectPort();
  ReconnectPort(const ReconnectPort&) = delete;
  ReconnectPort& operator=(const ReconnectPort&) = delete;

  // Listens on `port` (0: one the system chooses) instead of the port before, and says so on
  // standard error with the port. False (said there too) when it cannot bind that port.
  bool open(int32_t port);
  // Closes the port, when one is open, without giving it back.
  void close();

 private:
  class FirstClient;

  // The client of the port opened as `generation` is done: that port, when still open, is
  // closed and given back.
  void clientDone(uint64_t generation);
  // Takes the open port's listener and acceptor (the caller holds mutex_).
  void takeOpen(int* listener, std::thread* acceptor);

  const std::string kind_;
  const std::shared_ptr<ClientWatch> watch_;
  const std::shared_ptr<ActivityCalls> calls_;
  const std::function<void()> done_;
  const std::shared_ptr<const hq::TlsServer> tls_;
  std::mutex mutex_;
  int listener_ = -1;
  uint16_t port_ = 0;
  uint64_t generation_ = 0;
  std::thread acceptor_;
};

}  // namespace hqserver
