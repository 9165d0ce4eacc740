/*
 * Gathers the converted lines of a conversation in one buffer and sends them as a batch, either
 * when the next line would not fit or when the flush is called. The buffer is made by the first
 * line written, and outputUsed tells how much of it awaits sending.
 */
#include <algorithm>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_text.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// Room kept behind every converted line: its own CR LF and the CR LF that closes the batch.
constexpr int32_t kLineEndRoom = 4;

void appendCrLf(OperatorConversation* conversation) {
  conversation->output[conversation->outputUsed++] = '\r';
  conversation->output[conversation->outputUsed++] = '\n';
}

Status sendOutput(OperatorConversation* conversation) {
  appendCrLf(conversation);
  Status status = conversation->connection->send(conversation->output,
                                                 static_cast<uint64_t>(conversation->outputUsed), 0);
  // Reset even when the send failed, so a lost batch is not sent again in front of later lines.
  conversation->outputUsed = 0;
  return status;
}

// Sized for the first line plus its line ends, or the minimum if that is larger. The limit is
// INT32_MAX because the capacity is kept as an int32_t.
Status makeOutput(OperatorConversation* conversation, uint64_t measured) {
  HatcherState* state = conversation->state;
  uint64_t capacity = std::max<uint64_t>(SHTC_OPER_OUTPUT_MIN, measured + kLineEndRoom);
  if (capacity > INT32_MAX) return HQ_E_INVALID_ARG;
  conversation->output = static_cast<uint8_t*>(state->pool->hqPoolAlloc(capacity, 0));
  if (!conversation->output) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  conversation->outputCapacity = static_cast<int32_t>(capacity);
  return HQ_OK;
}

}  // namespace

Status shtcOperatorWriteLine(OperatorConversation* conversation, const char16_t* text, uint32_t length) {
  HatcherState* state = conversation->state;
  HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_OPER_WRITE, length, static_cast<int>(length), text);
  uint64_t measured = 0;
  Status status = shtcOperatorTextMeasure(conversation, text, length, &measured);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  if (!conversation->output && (status = makeOutput(conversation, measured)) != HQ_OK) return status;
  // With a capacity of 100 and 60 bytes used, a line of 36 still fits (36 + 60 + 4 = 100), while
  // one of 37 sends the batch first. An empty buffer is not sent, as that would put out a bare CR
  // LF.
  if (conversation->outputUsed > 0 &&
      measured + conversation->outputUsed + kLineEndRoom > uint64_t(conversation->outputCapacity)) {
    if ((status = sendOutput(conversation)) != HQ_OK) return status;
  }
  uint64_t room = uint64_t(conversation->outputCapacity - conversation->outputUsed - kLineEndRoom);
  uint64_t written = 0;
  // outputUsed moves on only after success, so whatever a failed conversion left behind is
  // overwritten by the next line.
  status = shtcOperatorTextOut(conversation, text, length, conversation->output + conversation->outputUsed,
                               room, &written);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  conversation->outputUsed += static_cast<int32_t>(written);
  appendCrLf(conversation);
  return HQ_OK;
}

Status shtcOperatorFlush(OperatorConversation* conversation) {
  if (conversation->outputUsed == 0) return HQ_OK;
  return sendOutput(conversation);
}

}  // namespace hq
