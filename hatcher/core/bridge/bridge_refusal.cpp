/*
 * Ends refused conversations and tells the client and the log why. Both refusal forms first give
 * the conversation its final status, then post that status; they differ only in whether the sink
 * is newly created or the caller's.
 */
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {

// The refusal says its own reason only: a wrong password or a pause is not a stop.
void shtcBridgeRefusalPost(HatcherState* state, StatusSink* sink, Status status) {
  if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
  // Logged even when there is no sink to post to.
  HQ_LOG_MSG(state->logger, LOG_DEBUG, status);
}

void shtcBridgeFail(BridgeConversation* conversation, Status status) {
  // A nonzero answer from the callback means the connection's reference is to be dropped here, so
  // the conversation must have a connection in that case.
  if (conversation->fail(conversation, status, 0)) conversation->connection->release();
}

void shtcBridgeRefuse(HatcherState* state, BridgeConversation* conversation, Status status) {
  shtcBridgeFail(conversation, status);
  SinkAttrs attrs;
  StatusSink* replies = state->kernel->hqSinkCreate(&attrs, nullptr, nullptr);
  conversation->replySink = replies;
  shtcBridgeRefusalPost(state, replies, status);
}

void shtcBridgeRefuseTo(HatcherState* state, BridgeConversation* conversation, StatusSink* sink,
                        Status status) {
  shtcBridgeFail(conversation, status);
  shtcBridgeRefusalPost(state, sink, status);
}

}  // namespace hq
