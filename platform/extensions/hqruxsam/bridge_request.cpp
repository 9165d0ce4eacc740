/*
 * Tells from the first bytes of a stream how long a Bridge request is, keeping no state between
 * calls. bridgeRequestLength stops at the first deciding byte that has not arrived and reports the
 * count needed, so the caller retries from the packet's start with more. bridgeRequestWhole also
 * requires the bytes to reach that length.
 */
#include "platform/extensions/hqruxsam/bridge_request.h"

#include <cstring>

namespace hq {

namespace {

uint32_t readU32(const uint8_t* bytes, bool littleEndian) {
  if (littleEndian)
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
         uint32_t(bytes[3]);
}

Status needs(size_t count, uint32_t* total) {
  *total = uint32_t(count);
  return HQ_E_BUFFER_SHORT;
}

// Takes 64 bits so that 12 plus a body length near 2^32 cannot wrap below the limit.
Status withinLimit(uint64_t length, uint32_t limit, uint32_t* total) {
  if (length > limit) return HQ_E_INPUT_TOO_LONG;
  *total = uint32_t(length);
  return HQ_OK;
}

}  // namespace

Status bridgeRequestLength(const uint8_t* bytes, size_t count, uint32_t limit, uint32_t* total) {
  size_t prefix = count < sizeof(kBridgeMagic) ? count : sizeof(kBridgeMagic);
  // A partial magic is compared too, so a wrong first byte is refused at once.
  if (prefix != 0 && std::memcmp(bytes, kBridgeMagic, prefix) != 0) return HQ_E_BAD_REQUEST;
  if (count <= kBridgeVersionMajorAt) return needs(kBridgeVersionMinorAt + 1, total);

  if (bytes[kBridgeVersionMajorAt] < 2) {
    if (count <= kBridgeV1TailFlagAt) return needs(kBridgeV1FixedSize, total);
    if (bytes[kBridgeV1TailFlagAt] == 0) return withinLimit(kBridgeV1FixedSize, limit, total);
    if (count <= kBridgeV1TailLengthAt) return needs(kBridgeV1TailLengthAt + 1, total);
    // A length byte of 5 gives 33 + 1 + 5 = 39.
    return withinLimit(kBridgeV1TailLengthAt + 1 + uint64_t(bytes[kBridgeV1TailLengthAt]), limit,
                       total);
  }
  if (count < kBridgeV2HeaderSize) return needs(kBridgeV2HeaderSize, total);
  bool littleEndian = bytes[kBridgeV2FlagsAt] & 1;
  uint64_t body = readU32(bytes + kBridgeV2BodyLengthAt, littleEndian);
  return withinLimit(kBridgeV2HeaderSize + body, limit, total);
}

Status bridgeRequestWhole(const uint8_t* bytes, size_t count, uint32_t limit, uint32_t* total) {
  Status status = bridgeRequestLength(bytes, count, limit, total);
  // *total is compared only after HQ_OK, since refusals leave it unset.
  return status == HQ_OK && count < *total ? HQ_E_BUFFER_SHORT : status;
}

}  // namespace hq
