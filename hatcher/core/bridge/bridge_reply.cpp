// The hatcher's own answers to a Bridge client: the address and host-and-port forms. A sent
// answer completes the conversation (HQ_E_NO_MORE tells the listener so).
#include "hatcher/core/bridge/bridge_reply.h"

#include <string>

#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/nls.h"
#include "hq/text_converter.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The host's identifier of UTF-8, the client encoding of a hosting program without converters.
constexpr uint32_t kUtf8Encoding = 62;

void putBe32(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

Status sendAndClose(BridgeConversation* c, const uint8_t* bytes, uint64_t count) {
  Status status = c->connection->send(bytes, count, 0);
  c->connection->close();
  c->replied = 1;
  return status == HQ_OK ? HQ_E_NO_MORE : status;
}

// The host as the client's bytes: the hatcher's output converter, else UTF-8.
Status convertHost(HatcherState* state, const char16_t* host, uint32_t length, uint8_t* out,
                   uint64_t* written) {
  *written = 0;
  if (length == 0) return HQ_OK;
  if (state->converter)
    return state->converter->convert(host, uint64_t{length} * 2, out, SHTC_REPLY_HOST_BYTES, written, 0);
  NlsService* nls = state->kernel->nlsService();
  Transcoder* utf8 = nls ? nls->transcoder(kUtf8Encoding) : nullptr;
  if (!utf8) return HQ_E_NO_NLS;
  Status status = utf8->fromUtf16(host, length, reinterpret_cast<char*>(out), SHTC_REPLY_HOST_BYTES, written);
  utf8->release();
  return status;
}

void reportUnconvertible(HatcherState* state, BridgeConversation* c, CallCtx* ctx, Status status,
                         const char16_t* host, uint32_t length) {
  if (StatusSink* sink = ctx ? ctx->sink : nullptr) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    const std::u16string shown = state->maskIdentities ? std::u16string(kMaskedAddress)
                                                       : std::u16string(host, length);
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_RECONNECT_LISTEN, shown.c_str());
  }
  shtcBridgeFail(c, SHTC_E_RECONNECT_LISTEN);
}

}  // namespace

Status shtcBridgeReplyHostPort(BridgeConversation* c, CallCtx* ctx, const char16_t* host,
                               uint32_t hostLength, uint32_t port) {
  auto* state = static_cast<HatcherState*>(c->state);
  uint8_t reply[9 + SHTC_REPLY_HOST_BYTES];
  reply[0] = SHTC_REPLY_HOST_PORT;
  putBe32(reply + 1, hostLength);
  uint64_t converted = 0;
  Status status = convertHost(state, host, hostLength, reply + 5, &converted);
  if (status == HQ_OK && converted > SHTC_REPLY_HOST_BYTES) status = HQ_E_BUFFER_TOO_SMALL;
  if (status != HQ_OK) {
    reportUnconvertible(state, c, ctx, status, host, hostLength);
    return SHTC_E_RECONNECT_LISTEN;
  }
  putBe32(reply + 5 + converted, port);
  return sendAndClose(c, reply, 9 + converted);
}

Status shtcBridgeReplyAddress(BridgeConversation* c, const uint8_t octets[4], uint16_t port) {
  const uint8_t reply[7] = {SHTC_REPLY_ADDRESS, octets[0], octets[1], octets[2], octets[3],
                            uint8_t(port >> 8), uint8_t(port)};
  return sendAndClose(c, reply, sizeof reply);
}

// As inet_pton reads IPv4: decimal parts without leading zeros. A part above 255, a missing or
// empty part, or anything after the fourth is refused rather than cut to a byte.
bool shtcDottedIPv4(const char16_t* text, uint32_t length, uint8_t octets[4]) {
  uint32_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= length || text[at++] != u'.')) return false;
    const uint32_t begin = at;
    uint32_t value = 0;
    while (at < length && text[at] >= u'0' && text[at] <= u'9' && at - begin < 3)
      value = value * 10 + uint32_t(text[at++] - u'0');
    const uint32_t digits = at - begin;
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == u'0')) return false;
    octets[part] = uint8_t(value);
  }
  return at == length;
}

}  // namespace hq
