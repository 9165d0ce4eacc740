// Whole reads and writes on a connected stream socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hq/status.h"

namespace hq::transport {

// Writes everything (no SIGPIPE): HQ_E_TIMEOUT when the socket's send time-out passed, HQ_E_CLOSED
// when the peer is gone.
Status sendAll(int fd, const uint8_t* data, size_t size);
// Reads what is there, at least one byte: HQ_E_CLOSED at the end of the stream or on a failure.
Status receiveSome(int fd, uint8_t* data, size_t size, size_t* got);
// Reads exactly `size` bytes, waiting at most timeoutMs for each part: HQ_E_TIMEOUT, HQ_E_CLOSED.
Status receiveExact(int fd, uint8_t* data, size_t size, int timeoutMs);
// Bounds how long one send may wait for a reader that does not read.
void setSendTimeout(int fd, int timeoutMs);

}  // namespace hq::transport
