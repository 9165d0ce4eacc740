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

// Whether a connection opens with a TLS handshake, read before the protocols above (they are
// told apart on the decrypted bytes then): a handshake record, type 22, of version 3.x (x below
// 16). None of the port protocols' first bytes look like it: 22 is neither telnet text nor a
// mark, and a UUID request holds the value 1 in bytes 1 and 2.
enum class TlsSniff { Clear, Tls, NeedMore };
TlsSniff sniffTls(const uint8_t* bytes, size_t count);

}  // namespace hq
