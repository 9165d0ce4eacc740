// The two answers the hatcher writes itself on a Bridge client's connection (every number
// big-endian), and the dotted IPv4 text the address form is made from.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/hqruxsam.h"
#include "hq/status.h"

namespace hq {

// The first byte of each answer.
inline constexpr uint8_t SHTC_REPLY_ADDRESS = 4;
inline constexpr uint8_t SHTC_REPLY_HOST_PORT = 6;
// The most bytes the converted host of SHTC_REPLY_HOST_PORT takes.
inline constexpr uint32_t SHTC_REPLY_HOST_BYTES = 291;

// SHTC_REPLY_HOST_PORT: 6, u32 BE host length in units, host through the hatcher's output
// converter (at most 291 bytes), u32 BE port; then close, replied = 1. HQ_E_NO_MORE after
// a good send, else the send's status. A host the converter refuses: its status and
// SHTC_E_RECONNECT_LISTEN (with the host, or "<IP address>" when masked) posted to ctx's
// sink at severity 4, fail with SHTC_E_RECONNECT_LISTEN, returned.
Status shtcBridgeReplyHostPort(BridgeConversation* c, CallCtx* ctx, const char16_t* host,
                               uint32_t hostLength, uint32_t port);
// SHTC_REPLY_ADDRESS: 4, the four octets, u16 BE port (7 bytes); then as above.
Status shtcBridgeReplyAddress(BridgeConversation* c, const uint8_t octets[4], uint16_t port);
// Four dotted decimal parts, each 0..255, nothing else: true and the octets; else false.
bool shtcDottedIPv4(const char16_t* text, uint32_t length, uint8_t octets[4]);

}  // namespace hq
