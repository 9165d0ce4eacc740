// How a port that carries several listener protocols tells them apart by the first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hq/hqruxsam.h"

namespace hq {

// The protocols to offer the connection to, in order (a handler that answers HQ_E_NO_MORE passes
// it on to the next), or needMore when the bytes so far cannot decide. No kind at all: the bytes
// belong to none of the port's protocols.
struct SniffResult {
  bool needMore = false;
  uint8_t count = 0;
  uint8_t kinds[HQ_LISTEN_PROTOCOL_COUNT] = {};
};

SniffResult sniffProtocols(const uint8_t* bytes, size_t count,
                           const uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT]);

}  // namespace hq
