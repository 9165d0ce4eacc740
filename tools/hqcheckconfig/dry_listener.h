// A listener service for checking a configuration: it records the ports the build would listen
// on and binds none, so a file can be checked beside the hatcher that serves it.
#pragma once

#include <vector>

#include "hq/hqruxsam.h"

namespace hq::checkconfig {

class DryListenerService final : public ListenerService {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  void destroy() override {}
  Listener* createListener(const char16_t* host, uint32_t hostLength, uint16_t port, uint32_t protocolCount,
                           const uint8_t* protocols, uint32_t flags, uint32_t* systemError) override;
  Status registerHandler(uint32_t, ProtocolBinding*) override { return HQ_OK; }
  Status readRequest(ListenerConnection*) override { return HQ_E_NOT_SUPPORTED; }
  ListenerConnection* findConnection(uint32_t, uint32_t) override { return nullptr; }
  void releaseFound(ListenerConnection*) override {}
  Status transferConnection(int, ListenerConnection*, const void*, uint64_t) override { return HQ_E_NOT_SUPPORTED; }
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
};

}  // namespace hq::checkconfig
