/*
 * Runs the lines an operator has sent, one at a time from the head of the conversation's queue.
 * Until the conversation is ready, a line goes to the password check; after that it is matched
 * against the command words. Each handler answers the client and returns a status together with a
 * flag that stops the batch. A status other than HQ_OK ends the conversation, while HQ_OK with the
 * flag set only leaves the remaining lines queued.
 */
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_login.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {

namespace {

constexpr const char16_t* kHelpText[] = {
    u"Administrator commands available:",
    u"   bye     - Terminate hatcher",
    u"   help    - List available administrator commands",
    u"   quit    - Terminate administrator conversation",
    u"   refresh - Refresh srvhatch configuration",
};

// What one line did: its status, and whether the lines after it wait (or never run).
struct LineOutcome {
  Status status = HQ_OK;
  bool endBatch = false;
};

// The whole line is the command word: no trimming, so a blank makes it no command.
bool is(const OperatorLine* line, const char16_t* word) {
  return hqStrEqualNoCase16(line->text, line->length, word, textLength(word)) != 0;
}

LineOutcome help(OperatorConversation* conversation) {
  LineOutcome outcome;
  for (const char16_t* text : kHelpText)
    if ((outcome.status = shtcOperatorWriteText(conversation, text)) != HQ_OK) break;
  outcome.endBatch = outcome.status != HQ_OK;
  return outcome;
}

LineOutcome bye(OperatorConversation* conversation) {
  Status status = conversation->administration->stopServer(conversation->state);
  if (status == HQ_OK) {
    shtcOperatorWriteText(conversation, u"Srvhatch is terminating");
    // The stop itself succeeded, but a status other than HQ_OK is returned so that this
    // conversation ends as well, just as after quit.
    return {SHTC_MSG_OPER_CONNECTION, true};
  }
  shtcOperatorWriteText(conversation, u"Bye request failed");
  return {status, true};
}

LineOutcome refresh(OperatorConversation* conversation) {
  Status status = conversation->administration->refresh(conversation->state);
  // A completed refresh keeps the conversation unless the reply cannot be written, but it ends the
  // batch, so lines sent behind it stay queued for a later run.
  if (status == HQ_OK) return {shtcOperatorWriteText(conversation, u"Refresh request completed"), true};
  shtcOperatorWriteText(conversation, u"Refresh request failed");
  return {status, true};
}

LineOutcome command(OperatorConversation* conversation, const OperatorLine* line) {
  HatcherState* state = conversation->state;
  PeerText peer = shtcPeerText(state, conversation->connection);
  // Logged before the word is matched, so unrecognized commands are recorded too. Lines of the
  // password phase do not come through here, which keeps them out of this record.
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_OPER_50B, static_cast<int>(line->length), line->text,
             peer.length, peer.text);
  if (is(line, u"?") || is(line, u"help")) return help(conversation);
  if (is(line, u"bye")) return bye(conversation);
  if (is(line, u"quit")) {
    shtcOperatorWriteText(conversation, u"Administrator conversation terminated");
    return {SHTC_MSG_OPER_CONNECTION, true};
  }
  if (is(line, u"refresh")) return refresh(conversation);
  Status status = shtcOperatorWriteText(conversation, u"Unrecognized command received");
  return {status, status != HQ_OK};
}

LineOutcome handle(OperatorConversation* conversation, const OperatorLine* line) {
  // The first line moves the conversation on to the password phase and is itself handled as the
  // password line.
  if (conversation->phase == SHTC_OPER_NEW) conversation->phase = SHTC_OPER_PASSWORD;
  if (conversation->phase == SHTC_OPER_READY) return command(conversation, line);
  LineOutcome outcome;
  outcome.status = shtcOperatorPasswordLine(conversation, line, &outcome.endBatch);
  // A failing status stops the batch even when the password step left the flag unset.
  outcome.endBatch = outcome.endBatch || outcome.status != HQ_OK;
  return outcome;
}

}  // namespace

Status shtcOperatorRunLines(OperatorConversation* conversation) {
  while (OperatorLine* line = conversation->lineHead) {
    // A password line whose turn has not come stays first in the queue; the guard resumes the
    // conversation at its turn.
    if (conversation->phase != SHTC_OPER_READY && !shtcOperatorLoginTurn(conversation)) return HQ_OK;
    // The line is unlinked before it is handled, so it is freed once, below, and not again by
    // shtcOperatorClosed, which frees what is still queued. With help, quit and refresh queued,
    // help runs on, quit returns its status, and refresh stays in the queue without running.
    conversation->lineHead = line->next;
    // An emptied queue must not keep a tail that points to the line about to be freed.
    if (!conversation->lineHead) conversation->lineTail = nullptr;
    LineOutcome outcome = handle(conversation, line);
    shtcOperatorFreeLine(conversation, line);
    if (outcome.endBatch) return outcome.status;
  }
  return HQ_OK;
}

}  // namespace hq
