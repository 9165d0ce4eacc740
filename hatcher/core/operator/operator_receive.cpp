/*
 * Takes newly read bytes from the telnet exchange to queued UTF-16 lines, then runs those lines
 * and flushes their answers. Input bytes stay in the conversation's buffer until a line is
 * complete, and the queue runs from lineHead to lineTail in order of arrival. The login timer
 * enters at shtcOperatorTakeLines, without new bytes.
 */
#include <cstring>
#include <new>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_lines.h"
#include "hatcher/core/operator/operator_telnet.h"
#include "hatcher/core/operator/operator_text.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

// The telnet exchange over the new bytes; afterwards the bytes still held are data (or none).
Status negotiate(OperatorConversation* conversation, int32_t start) {
  int32_t count = conversation->inputUsed - start;
  TelnetResult result = shtcTelnetTake(&conversation->telnetState, conversation->input + start,
                                       static_cast<uint32_t>(count));
  if (conversation->telnetState == SHTC_TELNET_DATA) {
    int32_t rest = count - static_cast<int32_t>(result.dataStart);
    // Moves the data behind the negotiation to the front, where the line splitter starts: of 10
    // new bytes with dataStart 7, the last 3 move to input[0] and inputUsed becomes 3.
    std::memmove(conversation->input, conversation->input + start + result.dataStart, rest);
    conversation->inputUsed = rest;
  } else {
    // The exchange is still unfinished and its progress is kept in telnetState, so these bytes are
    // not needed again.
    conversation->inputUsed = 0;
  }
  if (result.replyLength == 0) return HQ_OK;
  return conversation->connection->send(result.reply, result.replyLength, 0);
}

// The line sink: converts a line into a fresh UTF-16 text and queues it.
Status queueLine(void* context, const uint8_t* bytes, uint32_t count) {
  auto* conversation = static_cast<OperatorConversation*>(context);
  HatcherState* state = conversation->state;
  auto* line = static_cast<OperatorLine*>(state->pool->hqPoolAlloc(sizeof(OperatorLine), HQ_POOL_ZERO));
  // Room for one UTF-16 unit per input byte plus the closing zero, so 5 bytes take 12. The count
  // is widened first so that doubling it cannot overflow.
  auto* text = static_cast<char16_t*>(state->pool->hqPoolAlloc(uint64_t{count} * 2 + 2, 0));
  if (!line || !text) {
    if (line) state->pool->hqPoolFree(line);
    if (text) state->pool->hqPoolFree(text);
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  // Attached before the conversion so that shtcOperatorFreeLine frees both blocks if that fails.
  line->text = text;
  Status status = shtcOperatorTextIn(conversation, bytes, count, text, count, &line->length);
  if (status != HQ_OK) {
    shtcOperatorFreeLine(conversation, line);
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  text[line->length] = 0;
  if (conversation->lineTail) conversation->lineTail->next = line; else conversation->lineHead = line;
  conversation->lineTail = line;
  return HQ_OK;
}

}  // namespace

void shtcOperatorFreeLine(OperatorConversation* conversation, OperatorLine* line) {
  MemPool* pool = conversation->state->pool;
  pool->hqPoolFree(line->text);
  pool->hqPoolFree(line);
}

Status shtcOperatorReceive(OperatorConversation* conversation, int32_t count) {
  int32_t start = conversation->inputUsed;
  conversation->inputUsed += count;
  if (conversation->telnetState != SHTC_TELNET_DATA) {
    Status status = negotiate(conversation, start);
    // While the exchange goes on there is no line data yet, so the lines wait for a later read.
    if (status != HQ_OK || conversation->telnetState != SHTC_TELNET_DATA) return status;
  }
  return shtcOperatorTakeLines(conversation);
}

Status shtcOperatorTakeLines(OperatorConversation* conversation) {
  Status status = HQ_OK;
  // While a password waits for its turn, what follows it stays in the input: the input's size
  // bounds what a client may send meanwhile.
  if (!conversation->judgeDeferred) {
    status = shtcOperatorSplitLines(conversation->input, &conversation->inputUsed,
                                    &conversation->pendingCr, queueLine, conversation);
    if (status == HQ_OK) status = shtcOperatorRunLines(conversation);
  }
  // Flushed after a failure too, so that an answer already written, such as the one to a wrong
  // password, is still sent. The earlier failure takes precedence over that of the flush.
  Status flushed = shtcOperatorFlush(conversation);
  return status != HQ_OK ? status : flushed;
}

}  // namespace hq
