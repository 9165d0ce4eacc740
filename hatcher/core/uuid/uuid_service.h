// The UUID service: a client sends one 7-byte request (kind, byte-order mark, count) and gets
// count fresh 16-byte UUIDs back to back, then the connection ends.
//
// The hosting program's listen-port code registers it for protocol kind 5 (HQ_PROTO_UUID) with a
// ProtocolBinding whose context is the HatcherState:
//   state->uuidBinding = {shtcUuidAccept, state};
//   listener->registerHandler(HQ_PROTO_UUID, &state->uuidBinding);
#pragma once

#include <cstdint>

#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

struct HatcherState;

inline constexpr uint32_t SHTC_UUID_REQUEST_SIZE = 7;
inline constexpr uint32_t SHTC_UUID_SIZE = 16;

// The most UUIDs one request (and so one connection) is served; a larger count is refused with
// nothing sent. Large enough for bulk clients, small enough that one client cannot keep a
// callback thread busy for long.
inline constexpr uint32_t SHTC_UUID_MAX_COUNT = 1u << 24;
// UUIDs made and sent per batch: the reply buffer never holds more than this.
inline constexpr uint32_t SHTC_UUID_BATCH = 4096;

// The request as the hatcher reads it.
struct UuidRequestFields {
  uint32_t count = 0;
  bool opposite = false;  // the client's byte order is not ours: count was reversed, and so is
                          // every UUID's leading fields
};

// Reads the byte-order mark and the count of a whole request.
UuidRequestFields shtcUuidParseRequest(const uint8_t request[SHTC_UUID_REQUEST_SIZE]);

// Puts a UUID made in our order into a client's: the node (when given, 6 bytes) into bytes 10-15,
// then for an opposite-order client bytes 0-3, 4-5 and 6-7 each reversed in place.
void shtcUuidForClient(uint8_t uuid[SHTC_UUID_SIZE], const uint8_t* node, bool opposite);

// The handler of the UUID protocol (binding->context: the HatcherState). 0 when the rest of the
// request is awaited on the attached conversation; any other status ends the connection
// (SHTC_MSG_UUID_END after a served request).
Status shtcUuidAccept(ProtocolBinding* binding, ListenerConnection* connection);

}  // namespace hq
