#include "platform/rux/serving/served_connections.h"

namespace hq::rux {

Status ServedConnections::serve(std::unique_ptr<ByteStream>, const uint8_t*, size_t,
                                std::u16string) {
  return HQ_E_NOT_SUPPORTED;
}

void ServedConnections::endAll() {}

void ServedConnections::componentEnded(const CompRef*) {}

}  // namespace hq::rux
