// The hosting program's socket service: what the Server Hatcher asks of the host's sockets.
// Only the service-name lookup is declared so far.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class SocketService {
 public:
  // The TCP port of a service name (from the system's services database).
  virtual Status servicePort(const char16_t* name, uint32_t length, uint16_t* port,
                             uint32_t reserved) = 0;

 protected:
  ~SocketService() = default;
};

}  // namespace hq
