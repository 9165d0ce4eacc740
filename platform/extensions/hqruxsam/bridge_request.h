// The length rule of a Bridge request: how many bytes make the packet, from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hq/status.h"

namespace hq {

// Every Bridge request starts with these four bytes. 0xB7 cannot begin UTF-8 text or a telnet
// command, and is neither Connect Back hello mark, so a shared port tells a Bridge client apart
// from the other protocols by it.
inline constexpr uint8_t kBridgeMagic[4] = {0xB7, 'H', 'Q', 'B'};
inline constexpr size_t kBridgeVersionMajorAt = 4;
inline constexpr size_t kBridgeVersionMinorAt = 5;
// Before version 2: a fixed packet, optionally followed by a counted tail.
inline constexpr size_t kBridgeV1FixedSize = 33;
inline constexpr size_t kBridgeV1TailFlagAt = 32;
inline constexpr size_t kBridgeV1TailLengthAt = 33;
// From version 2: a 12-byte header; bit 0 of byte 6 set = little-endian; bytes 8-11 body length.
inline constexpr size_t kBridgeV2HeaderSize = 12;
inline constexpr size_t kBridgeV2FlagsAt = 6;
inline constexpr size_t kBridgeV2BodyLengthAt = 8;

// HQ_OK with *total = the packet's length; HQ_E_BUFFER_SHORT with *total = the bytes needed to
// go on deciding; HQ_E_BAD_REQUEST without the magic; HQ_E_INPUT_TOO_LONG when the packet would
// exceed limit.
Status bridgeRequestLength(const uint8_t* bytes, size_t count, uint32_t limit, uint32_t* total);

// As bridgeRequestLength, but HQ_OK only once the bytes hold the whole packet (*total long);
// HQ_E_BUFFER_SHORT while they do not.
Status bridgeRequestWhole(const uint8_t* bytes, size_t count, uint32_t limit, uint32_t* total);

}  // namespace hq
