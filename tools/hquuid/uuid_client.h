// One request to a UUID port: connect, send the 7-byte request, read the reply to its end.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hquuid/uuid_options.h"

namespace hquuid {

// The request bytes: kind 0, the order mark 1 and the count, both in the given byte order.
std::string requestBytes(uint32_t count, ByteOrder order);

// The text form of one UUID received in the given order (its first three fields are numbers in
// that order), e.g. "0f1e2d3c-4b5a-4697-8877-665544332211".
std::string uuidText(const uint8_t uuid[16], ByteOrder order);

// Sends the request and hands each UUID received to the sink; false with *error set when the
// connection fails or the reply is not count whole UUIDs.
using UuidSink = void (*)(const uint8_t uuid[16], void* context);
bool fetchUuids(const Options& options, UuidSink sink, void* context, std::string* error);

}  // namespace hquuid
