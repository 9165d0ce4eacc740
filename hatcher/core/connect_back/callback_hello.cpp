/*
 * Decodes the hello from the start of the buffer on each call and keeps no state between calls, so
 * after kNeedMore the caller passes the earlier bytes again together with the new ones. The first
 * byte chooses the layout, and each length is checked before the bytes it covers are read.
 */
#include "hatcher/core/connect_back/callback_hello.h"

#include <cstring>

namespace hq {
namespace {

uint32_t readU32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

constexpr uint64_t kPlainSize = 4;
constexpr uint64_t kVersionSize = 7;
constexpr uint64_t kHostHeaderSize = 11;

}  // namespace

CallbackParse shtcCallbackHelloRead(const uint8_t* data, uint64_t count, CallbackHello* hello) {
  if (count < kPlainSize) return CallbackParse::kNeedMore;
  uint8_t form = data[0];
  if (form != SHTC_CB_HELLO_VERSION && form != SHTC_CB_HELLO_HOST) {
    *hello = CallbackHello{};
    hello->childId = readU32(data);
    hello->used = kPlainSize;
    return CallbackParse::kDone;
  }
  uint64_t textAt = form == SHTC_CB_HELLO_HOST ? kHostHeaderSize : kVersionSize;
  if (count < textAt) return CallbackParse::kNeedMore;
  uint64_t hostBytes = form == SHTC_CB_HELLO_HOST ? readU32(data + kVersionSize) : 0;
  // Checked before waiting for the text, so an oversized length fails at once.
  if (hostBytes > SHTC_CB_HOST_MAX) return CallbackParse::kBad;
  uint64_t proofAt = textAt + hostBytes;
  // With 8 bytes of host text the proof starts at 11 + 8 = 19, and 35 bytes are needed.
  if (count < proofAt + SHTC_CB_PROOF_SIZE) return CallbackParse::kNeedMore;
  *hello = CallbackHello{};
  hello->form = form;
  hello->major = data[1];
  hello->minor = data[2];
  hello->childId = readU32(data + 3);
  // Points into the caller's buffer, unlike the proof, which is copied.
  hello->host = hostBytes ? data + textAt : nullptr;
  hello->hostBytes = uint32_t(hostBytes);
  hello->hasProof = 1;
  std::memcpy(hello->proof, data + proofAt, SHTC_CB_PROOF_SIZE);
  hello->used = proofAt + SHTC_CB_PROOF_SIZE;
  return CallbackParse::kDone;
}

}  // namespace hq
