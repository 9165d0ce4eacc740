/*
 * Builds the bytes a caller sends first, and works out from what has arrived how much of an
 * opening and its first frame is still missing.
 */
#include "platform/rux/wire/opening_bytes.h"

#include <algorithm>
#include <cstring>

#include "platform/rux/wire/frame.h"

namespace hq::wire {
namespace {

constexpr size_t kFrameHeaderEnd = kOpeningSize + kFrameHeaderSize;

uint32_t littleEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

}  // namespace

Status writeOpeningHello(const Hello& hello, std::vector<uint8_t>* out) {
  Frame frame{kFrameHello, 0, {}};
  // The body is encoded first, so a refused hello returns before the opening is appended.
  if (Status status = encodeBody(hello, &frame.body); status != HQ_OK) return status;
  writeOpening(out);
  return writeFrame(frame, out);
}

size_t openingFrameMissing(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return kFrameHeaderEnd;
  // Only the mark bytes that have arrived are compared, so a wrong first byte already gives 0.
  size_t mark = std::min(bytes.size(), sizeof kOpeningMark);
  if (std::memcmp(bytes.data(), kOpeningMark, mark) != 0) return 0;
  if (bytes.size() < kFrameHeaderEnd) return kFrameHeaderEnd - bytes.size();
  uint32_t body = littleEndian32(bytes.data() + kOpeningSize);
  // The length is bounded before it is used, so a huge one never makes the caller wait.
  if (body > kMaxFrameBodyBeforeWelcome) return 0;
  size_t whole = kFrameHeaderEnd + body;
  // With a body of 10 and 4 of its bytes here, this gives 6.
  return bytes.size() < whole ? whole - bytes.size() : 0;
}

}  // namespace hq::wire
