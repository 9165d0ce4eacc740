// A server runtime that plays nothing but its state word: no host names, no converter, no class
// in its catalogue, and every other entry answers 0. Test runtimes derive from it and override
// only what they play.
#pragma once

#include <atomic>
#include <cstdint>

#include "hq/hqruxpeb.h"

namespace hq::testing {

class ServerRuntimeStub : public ServerRuntime {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  uint32_t serverState() override { return state.load(); }
  void setServerState(uint32_t value) override { state.store(value); }
  Status addHostAlias(const char16_t*, uint32_t, const char16_t*, uint32_t) override { return HQ_OK; }
  Status setDnsName(const char16_t*, uint32_t) override { return HQ_OK; }
  ServerNumberConverter* numberConverter() override { return nullptr; }
  Status proxyList(CallCtx*, const char16_t*, uint32_t, uint32_t, RuxString** out) override {
    *out = nullptr;
    return HQ_OK;
  }
  Status renameHost(const char16_t*, uint32_t, const char16_t*, uint32_t) override { return HQ_OK; }

  std::atomic<uint32_t> state{HQ_SERVER_STATE_RUNNING};
};

}  // namespace hq::testing
