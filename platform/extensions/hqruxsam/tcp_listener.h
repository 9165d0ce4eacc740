// A listening socket of one port: bound when made (so its port is known), accepting once started.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <mutex>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/reactor.h"

namespace hq {

class TcpListener;

// What a listener needs of its service.
class ListenerHost {
 public:
  virtual Reactor& reactor() = 0;
  // Takes an accepted socket and its peer's address.
  virtual void adopt(int fd, const sockaddr_storage& peer, uint16_t port,
                     const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]) = 0;
  virtual void forget(TcpListener* listener) = 0;

 protected:
  ~ListenerHost() = default;
};

class TcpListener final : public Listener, public Reactor::Watch {
 public:
  // Tells whether a listener of this service already holds the address (bound but not yet
  // listening sockets with SO_REUSEADDR do not stop each other's bind).
  using AddressTaken = std::function<bool(const sockaddr_storage& address)>;

  // Null when no address of host could be bound; *systemError then holds the reason.
  static TcpListener* create(ListenerHost& host, const char16_t* name, uint32_t nameLength,
                             uint16_t port, const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
                             const AddressTaken& taken, uint32_t* systemError);
  // Whether this listener's address and port overlap the other's.
  bool overlaps(const sockaddr_storage& other) const;

  void destroy() override;
  Status start(uint32_t first, uint32_t second) override;
  uint16_t boundPort() override { return port_; }
  void onEvents(uint32_t events) override;

 private:
  TcpListener(ListenerHost& host, int fd, const sockaddr_storage& bound,
              const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]);
  ~TcpListener() = default;

  ListenerHost& host_;
  std::mutex mutex_;
  int fd_;
  sockaddr_storage bound_;
  uint16_t port_;
  bool started_ = false;
  uint8_t protocols_[HQ_LISTEN_PROTOCOL_COUNT];
};

}  // namespace hq
