#include "platform/host/system_sockets.h"

#include <string_view>

#include "platform/extensions/hqitcp/host_resolver.h"

namespace hq {

// One lookup of service names for the host and hqitcp.
Status SystemSocketService::servicePort(const char16_t* name, uint32_t length, uint16_t* port, uint32_t) {
  return itcp::servicePort(name ? std::u16string_view(name, length) : std::u16string_view(), port);
}

}  // namespace hq
