// The answers the listener itself sends a Bridge client: the refusal, with the messages posted for
// the client, and the listener's redirect (docs/protocols.md, "Bridge answers"). Numbers are
// big-endian and texts UTF-16BE, as in the core's own answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hq/status.h"

namespace hq {

inline constexpr uint8_t kBridgeAnswerRefusal = 0x15;
inline constexpr uint8_t kBridgeAnswerRedirect = 0x07;
// A refusal carries at most this many messages (the first ones), each cut to this many units.
inline constexpr size_t kBridgeRefusalMessages = 16;
inline constexpr size_t kBridgeRefusalTextUnits = 1024;
// The most units of each text of a redirect.
inline constexpr size_t kBridgeRedirectTextUnits = 4096;

struct BridgeMessage {
  uint32_t id = 0;  // the message's status, 0 for a text
  uint32_t severity = 0;
  std::u16string text;
};

std::vector<uint8_t> bridgeRefusal(Status status, const std::vector<BridgeMessage>& messages);

// HQ_E_INVALID_ARG when a text is longer than kBridgeRedirectTextUnits.
Status bridgeRedirect(std::u16string_view serverId, std::u16string_view host, uint32_t port,
                      std::u16string_view identity, std::u16string_view credential,
                      std::vector<uint8_t>* answer);

}  // namespace hq
