// Base64 of the standard alphabet with "=" padding and no line breaks. The text side is always
// UTF-16; the data side is bytes, or 16-bit units that each carry one byte.
//
// Destination cell: when it holds a buffer the output goes there (the caller guarantees room:
// 4 * ceil(n / 3) units to encode n bytes, 3 * (n / 4) units to decode n units; a decoder may
// write over its own input). When it is empty a buffer is taken from the pool, stored in the cell
// and the output is followed by a NUL unit. The out length never counts the NUL.
//
// Base64 is an encoding, not a protection: a "{base64}" password is readable by anyone who can
// read the configuration.
#pragma once

#include <cstdint>

#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

// Encodes the low byte of each of count units.
Status hqBase64Encode16(MemPool* pool, const char16_t* units, uint32_t count, char16_t** dest,
                        uint64_t* outLength);
Status hqBase64Encode8(MemPool* pool, const uint8_t* bytes, uint64_t count, char16_t** dest,
                       uint64_t* outLength);
// Decodes count units (only their low byte is looked up) into units holding one byte each.
// HQ_E_INVALID_ARG for a unit outside the alphabet, misplaced padding or a count that is not a
// multiple of four: an allocated destination is then freed (cell emptied, out length 0); a
// caller's buffer keeps what was decoded so far and the out length is not set.
Status hqBase64Decode16(MemPool* pool, const char16_t* text, uint32_t count, char16_t** dest,
                        uint64_t* outLength);

}  // namespace hq
