/*
 * Fans each listener call out over a set of sockets on one port, so their owner handles them as
 * one.
 */
#include "platform/extensions/hqruxsam/address_set_listener.h"

#include "platform/extensions/hqruxsam/tcp_listener.h"

namespace hq {

void AddressSetListener::destroy() {
  for (TcpListener* socket : sockets_) socket->destroy();
  delete this;
}

Status AddressSetListener::start(uint32_t first, uint32_t second) {
  // Stops at the first failure; sockets already started are not stopped here.
  for (TcpListener* socket : sockets_)
    if (Status status = socket->start(first, second); status != HQ_OK) return status;
  return HQ_OK;
}

uint16_t AddressSetListener::boundPort() { return sockets_.front()->boundPort(); }

}  // namespace hq
