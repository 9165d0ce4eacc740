// Stand-ins for the host's socket service and the listener extension that bind real sockets, so
// that an address in use is a real one.
#pragma once

#include <map>
#include <string>

#include "hq/hqruxsam.h"
#include "hq/socket_service.h"
#include "runtime/testsupport/listener_stub.h"

namespace hq::testing {

class TableSocketService final : public SocketService {
 public:
  Status servicePort(const char16_t* name, uint32_t length, uint16_t* port, uint32_t) override {
    auto found = ports.find(std::u16string(name, length));
    if (found == ports.end()) return HQ_E_VALUE_NOT_FOUND;
    *port = found->second;
    return HQ_OK;
  }
  std::map<std::u16string, uint16_t> ports;
};

// Listeners bound to 127.0.0.1; EADDRINUSE is reported as the address-in-use number.
class SocketListenerService final : public ListenerStub {
 public:
  Listener* createListener(const char16_t*, uint32_t, uint16_t port, uint32_t, const uint8_t*,
                           uint32_t, uint32_t* systemError) override;

  int created = 0;
  int destroyed = 0;
  uint32_t failWith = 0;  // nonzero: every create fails with this system error
};

// A socket bound (and listening) on a port the system chose, holding that port while it lives.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace hq::testing
