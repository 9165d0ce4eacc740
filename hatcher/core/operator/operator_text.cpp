/*
 * Converts a conversation's text in both directions and measures it. Each entry tests its own
 * pointer in the state (inputConverter, encoding or converter), so one may use the host's service
 * while another falls back to UTF-8. The fallback shares one transcoder, stored in the
 * conversation, and answers HQ_E_NO_NLS when there is none.
 */
#include "hatcher/core/operator/operator_text.h"

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hq/text_converter.h"

namespace hq {

namespace {

// The host's identifier of UTF-8, the client encoding of a hosting program without converters.
constexpr uint32_t kUtf8Encoding = 62;

// Opened on first use and kept for the conversation: a transcoder carries conversion state, and
// one conversation's entries never run at once.
Transcoder* utf8Of(OperatorConversation* conversation) {
  if (conversation->utf8) return conversation->utf8;
  NlsService* nls = conversation->state->kernel->nlsService();
  // A transcoder that could not be had leaves the field null, so the next entry tries again.
  if (nls) conversation->utf8 = nls->transcoder(kUtf8Encoding);
  return conversation->utf8;
}

}  // namespace

Status shtcOperatorTextIn(OperatorConversation* conversation, const uint8_t* bytes, uint32_t count,
                          char16_t* out, uint32_t capacity, uint32_t* units) {
  *units = 0;
  if (TextConverter* converter = conversation->state->inputConverter) {
    uint64_t written = 0;
    // The converter counts bytes, the caller UTF-16 units. Widening before doubling keeps a large
    // capacity from wrapping in 32 bits.
    Status status = converter->convert(bytes, count, out, uint64_t{capacity} * 2, &written, 0);
    *units = static_cast<uint32_t>(written / 2);  // whole units only
    // Here *units is set even on failure; the transcoder path below leaves it 0 then.
    return status;
  }
  Transcoder* utf8 = utf8Of(conversation);
  if (!utf8) return HQ_E_NO_NLS;
  uint64_t written = 0;
  Status status = utf8->toUtf16(reinterpret_cast<const char*>(bytes), count, out, capacity, &written);
  if (status == HQ_OK) *units = static_cast<uint32_t>(written);
  return status;
}

Status shtcOperatorTextMeasure(OperatorConversation* conversation, const char16_t* text,
                               uint32_t length, uint64_t* bytes) {
  *bytes = 0;
  if (EncodingService* encoding = conversation->state->encoding)
    return encoding->measure(text, uint64_t{length} * 2, HQ_ENCODING_UTF16, HQ_ENCODING_CLIENT, bytes);
  Transcoder* utf8 = utf8Of(conversation);
  if (!utf8) return HQ_E_NO_NLS;
  // With no buffer and capacity 0 the transcoder only counts, so HQ_E_BUFFER_TOO_SMALL is the
  // expected answer for text that needs bytes and is turned into HQ_OK.
  Status status = utf8->fromUtf16(text, length, nullptr, 0, bytes);
  return status == HQ_E_BUFFER_TOO_SMALL || status == HQ_OK ? HQ_OK : status;
}

Status shtcOperatorTextOut(OperatorConversation* conversation, const char16_t* text, uint32_t length,
                           uint8_t* out, uint64_t capacity, uint64_t* written) {
  *written = 0;
  if (TextConverter* converter = conversation->state->converter)
    return converter->convert(text, uint64_t{length} * 2, out, capacity, written, 0);
  Transcoder* utf8 = utf8Of(conversation);
  if (!utf8) return HQ_E_NO_NLS;
  // Unlike in the measure, HQ_E_BUFFER_TOO_SMALL is a real failure here and reaches the caller.
  return utf8->fromUtf16(text, length, reinterpret_cast<char*>(out), capacity, written);
}

}  // namespace hq
