#include "examples/hqserver/reconnect_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "examples/hqserver/activity_calls.h"
#include "examples/hqserver/port_service.h"

namespace hqserver {

// The port's clients as the server's watch sees them; the first one to leave ends the port.
class ReconnectPort::FirstClient final : public ClientWatch {
 public:
  FirstClient(std::weak_ptr<ReconnectPort> port, std::shared_ptr<ClientWatch> next,
              uint64_t generation)
      : port_(std::move(port)), next_(std::move(next)), generation_(generation) {}

  void enter(const std::string& name) override {
    if (next_) next_->enter(name);
  }
  void heard(const std::string& name) override {
    if (next_) next_->heard(name);
  }
  void answered(const std::string& name) override {
    if (next_) next_->answered(name);
  }
  // The port goes back before the client is reported gone: a balancer that hears of a free
  // server asks it for a new port at once, and a server still holding one is refused.
  void leave(const std::string& name) override {
    if (!done_.exchange(true))
      if (std::shared_ptr<ReconnectPort> port = port_.lock()) port->clientDone(generation_);
    if (next_) next_->leave(name);
  }

 private:
  const std::weak_ptr<ReconnectPort> port_;
  const std::shared_ptr<ClientWatch> next_;
  const uint64_t generation_;
  std::atomic<bool> done_{false};
};

namespace {

// Wakes the acceptor, waits for it and closes the listener.
void stop(int listener, std::thread acceptor) {
  if (listener < 0) return;
  shutdown(listener, SHUT_RDWR);
  if (acceptor.joinable()) acceptor.join();
  ::close(listener);
}

}  // namespace

ReconnectPort::ReconnectPort(std::string kind, std::shared_ptr<ClientWatch> watch,
                             std::shared_ptr<ActivityCalls> calls, std::function<void()> done,
                             std::shared_ptr<const hq::TlsServer> tls)
    : kind_(std::move(kind)), watch_(std::move(watch)), calls_(std::move(calls)),
      done_(std::move(done)), tls_(std::move(tls)) {}

ReconnectPort::~ReconnectPort() { close(); }

bool ReconnectPort::open(int32_t port) {
  close();
  std::string error;
  int listener = port < 0 || port > 0xFFFF ? -1 : openPort(static_cast<uint16_t>(port), &error);
  if (listener < 0) {
    std::fprintf(stderr, "hqserver: no reconnect port: %s\n",
                 error.empty() ? ("no port " + std::to_string(port)).c_str() : error.c_str());
    return false;
  }
  uint16_t bound = boundPort(listener);
  int earlier = -1;
  std::thread earlierAcceptor;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    takeOpen(&earlier, &earlierAcceptor);  // a port another call opened meanwhile
    listener_ = listener;
    port_ = bound;
    auto watch = std::make_shared<FirstClient>(weak_from_this(), watch_, ++generation_);
    acceptor_ = std::thread(acceptClients, listener, kind_, std::move(watch), tls_);
  }
  std::fprintf(stderr, "hqserver listens for a reconnecting client on port %u%s\n", unsigned{bound},
               tls_ ? " (TLS or clear)" : "");
  stop(earlier, std::move(earlierAcceptor));
  return true;
}

void ReconnectPort::close() {
  int listener = -1;
  std::thread acceptor;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    takeOpen(&listener, &acceptor);
  }
  stop(listener, std::move(acceptor));
}

void ReconnectPort::clientDone(uint64_t generation) {
  int listener = -1;
  std::thread acceptor;
  uint16_t port = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation != generation_) return;  // that port was replaced already
    port = port_;
    takeOpen(&listener, &acceptor);
  }
  if (listener < 0) return;
  stop(listener, std::move(acceptor));
  if (calls_) calls_->returnReconnectPort(port);
  if (done_) done_();
}

void ReconnectPort::takeOpen(int* listener, std::thread* acceptor) {
  *listener = std::exchange(listener_, -1);
  *acceptor = std::move(acceptor_);
  port_ = 0;
}

}  // namespace hqserver
