// The hosting program's socket service: what the Server Hatcher asks of the host's sockets.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

inline constexpr uint32_t HQ_SOCKET_IPV4 = 2;
inline constexpr uint32_t HQ_SOCKET_IPV6 = 23;

class SocketService {
 public:
  // The TCP port of a service name (from the system's services database).
  virtual Status servicePort(const char16_t* name, uint32_t length, uint16_t* port,
                             uint32_t reserved) = 0;
  // A TCP port of the system's choice for family (HQ_SOCKET_IPV6 or HQ_SOCKET_IPV4), free when
  // asked: a stream socket is bound to any local address and port, its port read and the socket
  // closed, so that another program can listen on it. A host without such sockets answers
  // HQ_E_NOT_SUPPORTED.
  virtual Status systemPort(uint32_t family, uint16_t* port) {
    (void)family, (void)port;
    return HQ_E_NOT_SUPPORTED;
  }

 protected:
  ~SocketService() = default;
};

}  // namespace hq
