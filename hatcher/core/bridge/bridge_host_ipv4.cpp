// The IPv4 address of a chosen host for the address form of the reply: a dotted address as it
// stands, any other name through the host-name service.
#include <sys/socket.h>

#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_reply.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqitcp.h"
#include "hq/kernel.h"

namespace hq {
namespace {

constexpr uint32_t kAddressRoom = 24;    // addresses of one lookup
constexpr uint32_t kAddressTextUnits = 63;

Status firstIPv4(TcpIpService* tcp, const char16_t* host, uint32_t length, uint8_t octets[4]) {
  HostAddress addresses[kAddressRoom];
  uint32_t count = kAddressRoom;
  if (Status status = tcp->resolveHost(host, length, nullptr, nullptr, addresses, &count, 0))
    return status;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* address = reinterpret_cast<const sockaddr*>(addresses[i].bytes);
    if (address->sa_family != AF_INET) continue;
    char16_t text[kAddressTextUnits + 1];
    uint32_t units = kAddressTextUnits;
    if (Status status = tcp->addressText(&addresses[i], text, &units)) return status;
    // The service's text is read as any dotted text is: four parts, each a byte, or nothing.
    return shtcDottedIPv4(text, units, octets) ? HQ_OK : HQ_E_HOST_UNRESOLVED;
  }
  return HQ_E_HOST_UNRESOLVED;
}

}  // namespace

Status shtcBridgeHostIPv4(HatcherState* state, const char16_t* host, uint32_t length,
                          uint8_t octets[4]) {
  if (host && shtcDottedIPv4(host, length, octets)) return HQ_OK;
  if (!host || length == 0) return HQ_E_HOST_UNRESOLVED;
  auto* tcp = static_cast<TcpIpService*>(state->kernel->hqExtLoad(u"hqitcp", 6, state->sink));
  if (!tcp) return HQ_E_EXT_NOT_FOUND;
  Status status = firstIPv4(tcp, host, length, octets);
  tcp->release();
  return status;
}

}  // namespace hq
