// The socket service srvhatch and hqcheckconfig hand the Server Hatcher: service names are looked
// up in the system's services database (/etc/services through the name service switch), so a
// configuration may name its ports by service as the machine's other programs do.
#pragma once

#include "hq/socket_service.h"

namespace hq {

class SystemSocketService final : public SocketService {
 public:
  // The TCP port of the service; HQ_E_SERVICE_UNKNOWN when the database holds no TCP service of
  // that name (a name that is not UTF-8 text, or holds a NUL, names none).
  Status servicePort(const char16_t* name, uint32_t length, uint16_t* port, uint32_t reserved) override;
  // HQ_E_SOCKET when no socket of the family can be made, bound or read.
  Status systemPort(uint32_t family, uint16_t* port) override;
};

}  // namespace hq
