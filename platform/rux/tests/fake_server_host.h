// A hosting program for the runtime's generic server administration: a state word it sets and
// reads, and stops it counts instead of running.
#pragma once

#include <atomic>

#include "hq/hqruxpeb.h"
#include "hq/rux_server_services.h"

namespace hq::testing {

class FakeServerRuntime final : public ServerRuntime {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  uint32_t serverState() override { return state.load(); }
  void setServerState(uint32_t value) override { state.store(value); }
  Status addHostAlias(const char16_t*, uint32_t, const char16_t*, uint32_t) override {
    return HQ_OK;
  }
  Status setDnsName(const char16_t*, uint32_t) override { return HQ_OK; }
  ServerNumberConverter* numberConverter() override { return nullptr; }
  Status proxyList(CallCtx*, const char16_t*, uint32_t, uint32_t, RuxString**) override {
    return HQ_OK;
  }
  Status renameHost(const char16_t*, uint32_t, const char16_t*, uint32_t) override { return HQ_OK; }

  std::atomic<uint32_t> state{HQ_SERVER_STATE_RUNNING};
};

class FakeServerHost final : public RuxServerHost {
 public:
  ServerRuntime* serverRuntime() override { return &runtime; }
  void stop() override { ++stops; }

  uint32_t state() { return runtime.state.load(); }

  FakeServerRuntime runtime;
  std::atomic<int> stops{0};
};

}  // namespace hq::testing
