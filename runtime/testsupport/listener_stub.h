// A listener service that plays nothing: no listener is made, no connection is found, and every
// other entry answers "not supported". Test listeners derive from it and override only what they
// play.
#pragma once

#include <cstdint>

#include "hq/hqruxsam.h"

namespace hq::testing {

class ListenerStub : public ListenerService {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_E_NOT_SUPPORTED; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_E_NOT_SUPPORTED; }
  void destroy() override {}
  Listener* createListener(const char16_t*, uint32_t, uint16_t, uint32_t, const uint8_t*, uint32_t,
                           uint32_t*) override {
    return nullptr;
  }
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
};

}  // namespace hq::testing
