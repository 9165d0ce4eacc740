// A byte stream straight over a connected stream socket (a local socket, clear TCP).
#pragma once

#include <memory>

#include "hq/byte_stream.h"

namespace hq::transport {

// Takes the socket (closed with the stream). Blocking or not, the stream waits itself.
std::unique_ptr<ByteStream> plainStream(int fd);

}  // namespace hq::transport
