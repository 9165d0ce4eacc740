/*
 * Answers the balancer's address questions from tables held in memory that the test fills, so no
 * name server is asked. Text results go through one helper that treats the caller's length as room
 * and reports the real length back. Address records carry a sockaddr_in in their bytes:
 * resolveHost writes it, and addressText and sameAddress read it back.
 */
#include "balancer/testsupport/lb_test_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace hq::testing {

namespace {

Status putText(const std::u16string& text, char16_t* buffer, uint32_t* inOutLength) {
  // Lengths count char16_t units without a terminator. With room for 4, "localhost" leaves the
  // buffer untouched, sets the length to 9 and fails, so the caller can retry with enough room.
  if (text.size() > *inOutLength) {
    *inOutLength = static_cast<uint32_t>(text.size());
    return HQ_E_BUFFER_TOO_SMALL;
  }
  std::copy(text.begin(), text.end(), buffer);
  *inOutLength = static_cast<uint32_t>(text.size());
  return HQ_OK;
}

const sockaddr_in* ipv4(const HostAddress* address) { return reinterpret_cast<const sockaddr_in*>(address->bytes); }

}  // namespace

Status LbTestResolver::localHostName(char16_t* buffer, uint32_t* inOutLength, uint32_t) {
  return putText(localName, buffer, inOutLength);
}

Status LbTestResolver::addressText(const HostAddress* address, char16_t* buffer, uint32_t* inOutLength) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ipv4(address)->sin_addr, text, sizeof text);
  return putText(std::u16string(text, text + std::strlen(text)), buffer, inOutLength);
}

Status LbTestResolver::resolveHost(const char16_t* name, uint32_t length, char16_t* canonical,
                                   uint32_t* inOutCanonicalLength, HostAddress* addresses, uint32_t* inOutCount,
                                   uint32_t) {
  // Counted before the search, so failed lookups count too.
  ++resolves;
  auto found = hosts.find(std::u16string(name, length));
  if (!name || found == hosts.end()) return HQ_E_HOST_UNRESOLVED;
  if (canonical && inOutCanonicalLength) {
    if (Status status = putText(found->first, canonical, inOutCanonicalLength)) return status;
  }
  // Addresses beyond the caller's room are dropped without an error: room for 1 and a host with 3
  // gives the first and a count of 1.
  uint32_t count = std::min<uint32_t>(*inOutCount, static_cast<uint32_t>(found->second.size()));
  for (uint32_t i = 0; i < count; ++i) {
    HostAddress record{};
    auto* in = reinterpret_cast<sockaddr_in*>(record.bytes);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, found->second[i].c_str(), &in->sin_addr);
    addresses[i] = record;
  }
  *inOutCount = count;
  return HQ_OK;
}

uint8_t LbTestResolver::sameAddress(const HostAddress* a, const HostAddress* b) {
  return ipv4(a)->sin_family == ipv4(b)->sin_family && ipv4(a)->sin_addr.s_addr == ipv4(b)->sin_addr.s_addr;
}

Status LbTestResolver::servicePort(const char16_t* name, uint32_t length, uint16_t* port) {
  auto found = services.find(std::u16string(name, length));
  if (found == services.end()) return HQ_E_SERVICE_UNKNOWN;
  *port = found->second;
  return HQ_OK;
}

}  // namespace hq::testing
