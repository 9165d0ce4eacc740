// After the hand-over: standard input to the server and the server's output to standard output,
// as nc does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/byte_stream.h"
#include "tools/hqconnect/trailing_refusal.h"

namespace hqconnect {

// Writes the server's first bytes to `output`, then relays both ways. At the end of `input` the
// sending side ends (the server reads its end) and the server's output is still relayed; the
// relay ends when the server closes: true then, false with *error when the connection failed or
// `output` could not be written. hqconnect relays standard input and output. What the server
// sent (its first bytes included) is also shown to *trailing.
bool relayStdio(hq::ByteStream& stream, const std::vector<uint8_t>& first, int input, int output,
                std::string* error, TrailingRefusal* trailing);

}  // namespace hqconnect
