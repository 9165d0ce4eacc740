// A listening socket of one port: bound when made (so its port is known), accepting once started.
// It bounds the connections its port holds, and pauses accepting while the process is out of
// descriptors instead of trying again at once.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/port_load.h"
#include "platform/extensions/hqruxsam/reactor.h"
#include "platform/extensions/hqruxsam/retry_timer.h"

namespace hq {

class Logger;
class TcpListener;

// What a listener needs of its service.
class ListenerHost {
 public:
  virtual Reactor& reactor() = 0;
  virtual Logger* logger() = 0;
  // Takes an accepted socket and its peer's address, with its place in the port's load.
  virtual void adopt(int fd, const sockaddr_storage& peer, uint16_t port,
                     const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT], PortSlot slot) = 0;
  // The owner destroyed the listener: true when the service keeps its socket for a re-creation
  // within a carry window (the listener is then suspended); false when the listener is to close.
  virtual bool keep(TcpListener* listener) = 0;
  // The port is full and makes room for known peers: closes the oldest connection of `load` that
  // has not said who it is. False when there is none.
  virtual bool makeRoom(PortLoad& load, uint16_t port) = 0;

 protected:
  ~ListenerHost() = default;
};

class TcpListener final : public Listener, public Reactor::Watch {
 public:
  // Tells whether a listener of this service already holds the address (bound but not yet
  // listening sockets with SO_REUSEADDR do not stop each other's bind).
  using AddressTaken = std::function<bool(const sockaddr_storage& address)>;

  // Null when no address of host could be bound; *systemError then holds the reason. load bounds
  // the connections the port holds at once, shared by the sockets of one port on several
  // addresses (and, when it makes room for known clients, has a full port close a connection
  // that has not said who it is for a newcomer).
  static TcpListener* create(ListenerHost& host, const char16_t* name, uint32_t nameLength,
                             uint16_t port, const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
                             std::shared_ptr<PortLoad> load,
                             const AddressTaken& taken, uint32_t* systemError);
  // Whether this listener's address and port overlap the other's.
  bool overlaps(const sockaddr_storage& other) const;
  // Whether a create with this host and port asks for this listener's address.
  bool madeFor(std::u16string_view name, uint16_t port) const;
  uint16_t requestedPort() const { return requestedPort_; }
  const std::shared_ptr<PortLoad>& load() const { return load_; }

  void destroy() override;
  Status start(uint32_t first, uint32_t second) override;
  uint16_t boundPort() override { return port_; }
  void onEvents(uint32_t events) override;

  // Carry window: the socket stays bound and listening, but nothing is accepted (clients wait in
  // its backlog) until a re-creation takes it back, unstarted, with the protocols it asks for.
  void suspend();
  void takeBack(const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]);
  // Closes the socket; the listener is freed once no reactor turn can name it.
  void close();

 private:
  TcpListener(ListenerHost& host, int fd, const sockaddr_storage& bound, std::u16string_view name,
              uint16_t requestedPort, const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT],
              std::shared_ptr<PortLoad> load);
  ~TcpListener() = default;

  // Hands the client on, or closes it when the port holds its cap (and has no room to make).
  void takeLocked(int client, const sockaddr_storage& peer);
  void refuseLocked(int client);
  // Out of descriptors (or buffers): the accept waits for the retry timer.
  void pauseLocked(int error);
  bool acceptingLocked() const { return fd_ >= 0 && started_; }

  ListenerHost& host_;
  std::mutex mutex_;
  int fd_;
  sockaddr_storage bound_;
  uint16_t port_;
  const std::u16string name_;   // the host asked for at creation
  const uint16_t requestedPort_;  // the port asked for (0: the system's choice)
  bool listening_ = false;  // listen() was called
  bool watched_ = false;    // in the reactor's set
  bool started_ = false;    // accepting (not before start, not while carried)
  bool exhausted_ = false;  // an episode without descriptors was logged and has not ended
  bool full_ = false;       // an episode at the cap was logged and has not ended
  uint8_t protocols_[HQ_LISTEN_PROTOCOL_COUNT];
  std::shared_ptr<PortLoad> load_;
  RetryTimer retry_;
};

}  // namespace hq
