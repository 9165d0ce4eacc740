// The server runtime of the hosting program: its state word, host aliases, DNS name and class
// catalogue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hq/hqruxpeb.h"
#include "platform/extensions/hqruxpeb/number_converter.h"

namespace hq {

// Further names of hosts, each (host, alias) pair once, in the order they came.
struct HostAliases {
  std::mutex mutex;
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
};

class ServerRuntimeImpl final : public ServerRuntime {
 public:
  // aliases: the list shared with the module's other objects (a list of its own when none).
  explicit ServerRuntimeImpl(std::shared_ptr<HostAliases> aliases = std::make_shared<HostAliases>())
      : aliases_(std::move(aliases)) {}

  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override;
  void destroy() override { delete this; }

  uint32_t serverState() override { return state_.load(); }
  void setServerState(uint32_t state) override { state_.store(state); }
  Status addHostAlias(const char16_t* primary, uint32_t primaryLength, const char16_t* alias,
                      uint32_t aliasLength) override;
  Status setDnsName(const char16_t* name, uint32_t length) override;
  ServerNumberConverter* numberConverter() override { return &converter_; }
  Status proxyList(CallCtx* ctx, const char16_t* host, uint32_t length, uint32_t flags,
                   RuxString** out) override;
  Status renameHost(const char16_t* newName, uint32_t newLength, const char16_t* oldName,
                    uint32_t oldLength) override;
  // Asks the runtime's type libraries in a context of its own.
  const RuxClassDesc* catalogueClass(const RuxUuid& clsid) override;
  // The text proxyList hands out; empty when the host has no further name.
  std::u16string proxyText(std::u16string_view host, uint32_t flags);

 private:
  std::atomic<uint32_t> state_{HQ_SERVER_STATE_RUNNING};
  std::shared_ptr<HostAliases> aliases_;
  std::mutex mutex_;  // dnsName_
  std::u16string dnsName_;
  ServerDecimalConverter converter_;
};

}  // namespace hq
