// Waiting on a socket, and whole reads from a byte stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "hq/byte_stream.h"
#include "hq/status.h"

namespace hq::transport {

// Whole milliseconds until `deadline`, rounded up; 0 once it passed.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline);
// Waits until the socket is ready for `events` (POLLIN, POLLOUT) for at most timeoutMs (-1: no
// bound): HQ_OK, HQ_E_TIMEOUT, or HQ_E_CLOSED when the socket failed.
Status waitReady(int fd, short events, int timeoutMs);
// Reads exactly `size` bytes: HQ_E_CLOSED at the end of the stream, on a failure or a shutdown.
Status readExact(ByteStream& stream, uint8_t* data, size_t size);

}  // namespace hq::transport
