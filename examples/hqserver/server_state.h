// hqserver's server state word (running, paused, stopping) as the runtime's generic server
// services read and move it. hqserver keeps no host names of its own: the rest of the server
// runtime's entries hold nothing.
#pragma once

#include <atomic>

#include "hq/hqruxpeb.h"

namespace hqserver {

class ServerState final : public hq::ServerRuntime {
 public:
  hq::Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  hq::Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  void destroy() override {}
  uint32_t serverState() override { return state_.load(); }
  void setServerState(uint32_t state) override { state_.store(state); }
  hq::Status addHostAlias(const char16_t*, uint32_t, const char16_t*, uint32_t) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }
  hq::Status setDnsName(const char16_t*, uint32_t) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::ServerNumberConverter* numberConverter() override { return nullptr; }
  hq::Status proxyList(hq::CallCtx*, const char16_t*, uint32_t, uint32_t,
                       hq::RuxString**) override {
    return hq::HQ_OK;  // no further names
  }
  hq::Status renameHost(const char16_t*, uint32_t, const char16_t*, uint32_t) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }

 private:
  std::atomic<uint32_t> state_{hq::HQ_SERVER_STATE_RUNNING};
};

}  // namespace hqserver
