/*
 * Serialises two answers into byte vectors: a tag byte, then big-endian numbers and
 * length-prefixed texts. Wider values all pass through putU16, which alone settles the byte order.
 * The refusal shortens what is too long, while the redirect rejects it and builds nothing.
 */
#include "platform/extensions/hqruxsam/bridge_answer.h"

namespace hq {
namespace {

void putU16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(uint8_t(value >> 8));
  out->push_back(uint8_t(value));
}

void putU32(std::vector<uint8_t>* out, uint32_t value) {
  putU16(out, uint16_t(value >> 16));
  putU16(out, uint16_t(value));
}

void putText(std::vector<uint8_t>* out, std::u16string_view text) {
  // The prefix counts UTF-16 units, not bytes; the callers' limits of 1024 and 4096 units keep it
  // within 16 bits.
  putU16(out, uint16_t(text.size()));
  for (char16_t unit : text) putU16(out, unit);
}

// Cut at a unit boundary that does not split a surrogate pair.
std::u16string_view cut(std::u16string_view text, size_t units) {
  if (text.size() <= units) return text;
  // With a limit of 1024, a high surrogate at index 1023 would lose its partner, so 1023 units are
  // kept.
  if (units && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
  return text.substr(0, units);
}

}  // namespace

std::vector<uint8_t> bridgeRefusal(Status status, const std::vector<BridgeMessage>& messages) {
  std::vector<uint8_t> out{kBridgeAnswerRefusal};
  putU32(&out, status);
  size_t count = messages.size() < kBridgeRefusalMessages ? messages.size() : kBridgeRefusalMessages;
  out.push_back(uint8_t(count));
  for (size_t i = 0; i < count; ++i) {
    putU32(&out, messages[i].id);
    out.push_back(uint8_t(messages[i].severity));
    putText(&out, cut(messages[i].text, kBridgeRefusalTextUnits));
  }
  return out;
}

Status bridgeRedirect(std::u16string_view serverId, std::u16string_view host, uint32_t port,
                      std::u16string_view identity, std::u16string_view credential,
                      std::vector<uint8_t>* answer) {
  // All four lengths are checked first, so a rejected call leaves *answer as it was.
  for (std::u16string_view text : {serverId, host, identity, credential})
    if (text.size() > kBridgeRedirectTextUnits) return HQ_E_INVALID_ARG;
  answer->assign(1, kBridgeAnswerRedirect);
  putU32(answer, port);
  for (std::u16string_view text : {serverId, host, identity, credential}) putText(answer, text);
  return HQ_OK;
}

}  // namespace hq
