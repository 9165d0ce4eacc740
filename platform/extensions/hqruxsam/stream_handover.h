// A connection's socket leaving the listener for a new owner in this process (the runtime, or
// whoever takes a Connect Back connection): the one place that decides what kind of stream it
// becomes, clear or TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hq/byte_stream.h"
#include "hq/status.h"

namespace hq {

class ConnectionImpl;

// A duplicate of the socket as a stream: an encrypted connection takes its TLS session along,
// and the decrypted bytes nobody read are appended to *first. The connection reads no more and
// closes its own copy without a shutdown; its end is the caller's to bring about.
Status detachStream(ConnectionImpl& connection, std::unique_ptr<ByteStream>* stream,
                    std::vector<uint8_t>* first);

}  // namespace hq
