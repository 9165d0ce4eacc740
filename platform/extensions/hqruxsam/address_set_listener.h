// One port listened on at several addresses (the host's listen addresses): a socket each, one
// listener to its owner. The sockets share the port's load, so the port's cap counts the
// connections of all of them.
#pragma once

#include <utility>
#include <vector>

#include "hq/hqruxsam.h"

namespace hq {

class TcpListener;

class AddressSetListener final : public Listener {
 public:
  // Takes the listeners, at least two, all bound to one port.
  explicit AddressSetListener(std::vector<TcpListener*> sockets) : sockets_(std::move(sockets)) {}

  // Each socket goes as a listener of its own would (kept within a carry window).
  void destroy() override;
  Status start(uint32_t first, uint32_t second) override;
  uint16_t boundPort() override;

 private:
  ~AddressSetListener() = default;

  std::vector<TcpListener*> sockets_;
};

}  // namespace hq
