// Stand-ins for the host's socket service and the listener extension that bind real sockets, so
// that an address in use is a real one.
#pragma once

#include <map>
#include <string>

#include "hq/hqruxsam.h"
#include "hq/socket_service.h"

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
class SocketListenerService final : public ListenerService {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  Listener* createListener(const char16_t*, uint32_t, uint16_t port, uint32_t, const uint8_t*,
                           uint32_t, uint32_t* systemError) override;
  Status registerHandler(uint32_t, ProtocolBinding*) override { return HQ_E_NOT_SUPPORTED; }
  Status readRequest(ListenerConnection*) override { return HQ_E_NOT_SUPPORTED; }
  ListenerConnection* findConnection(uint32_t, uint32_t) override { return nullptr; }
  void releaseFound(ListenerConnection*) override {}
  Status transferConnection(int, ListenerConnection*, const void*, uint64_t) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status receiveConnection(int, void*, uint64_t, uint64_t*, int*) override { return HQ_E_NOT_SUPPORTED; }
  Status clientSocketForChild(ListenerConnection*, int* fd) override {
    *fd = -1;
    return HQ_E_NOT_SUPPORTED;
  }
  Status takeInput(ListenerConnection*, uint8_t*, uint32_t, uint32_t* size) override {
    *size = 0;
    return HQ_E_NOT_SUPPORTED;
  }
  Status takeStream(ListenerConnection*, ByteStream**, uint8_t*, uint32_t, uint32_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }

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
