// A TCP/IP service for unit tests: host names resolve from the test's table to IPv4 addresses,
// services to ports, and two address records are the same when family and address are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hq/hqitcp.h"

namespace hq::testing {

class LbTestResolver final : public TcpIpService {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  Status hostNameOfAddress(const char16_t*, uint32_t, char16_t*, uint32_t*, uint32_t) override {
    return HQ_E_HOST_UNRESOLVED;
  }
  Status localHostName(char16_t* buffer, uint32_t* inOutLength, uint32_t flags) override;
  Status addressText(const HostAddress* address, char16_t* buffer, uint32_t* inOutLength) override;
  // Names are matched exactly; an unknown name is HQ_E_HOST_UNRESOLVED.
  Status resolveHost(const char16_t* name, uint32_t length, char16_t* canonical, uint32_t* inOutCanonicalLength,
                     HostAddress* addresses, uint32_t* inOutCount, uint32_t flags) override;
  uint8_t sameAddress(const HostAddress* a, const HostAddress* b) override;
  Status servicePort(const char16_t* name, uint32_t length, uint16_t* port) override;

  // "peer-a" -> {"127.0.0.2"}: IPv4 dotted texts.
  std::map<std::u16string, std::vector<std::string>> hosts;
  // "telnet" -> 23.
  std::map<std::u16string, uint16_t> services;
  std::u16string localName = u"localhost";
  int resolves = 0;
};

}  // namespace hq::testing
