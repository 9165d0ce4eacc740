// The hand-over's wait for the launched server's answer to the forwarded request. The wait is a
// record on the Connect Back connection, holding its child, and the listener's deadline: a server that connects back and then says nothing holds no callback thread, only its
// connection until the deadline.
#include <cstring>
#include <new>

#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/conversation_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

struct AnswerWait {
  ConversationRecord header;  // freeWait, answerReady, answerAbort
  HatcherState* state;
  // The child is held while its answer is awaited: a server that wrote its answer and ended at
  // once is answered by what it wrote, and its end waits until that is done (as the hand-over's
  // own hold made it wait before the answer).
  MapNode* held;
};

Status freeWait(ConversationRecord* header) {
  auto* wait = reinterpret_cast<AnswerWait*>(header);
  HatcherState* state = wait->state;
  if (wait->held) state->launchedServers->hqMapUnhold(wait->held);
  wait->~AnswerWait();
  state->pool->hqPoolFree(wait);
  return HQ_OK;
}

// A cluster member's older server keeps its connection for its notices, as at the hello.
Status answered(HatcherState* state, ChildRec* child, ListenerConnection* connection,
                Status received, uint8_t answer) {
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, bound.status());
    received = bound.status();
  }
  Status status = shtcCallbackAnswered(child, connection, received, answer, bound.get());
  // A registration that awaits the server's welcome has its record on the connection already.
  if (status == HQ_OK && !child->connectionDone && !child->registered && !connection->record)
    status = shtcCallbackAttach(child, connection, nullptr, 0);
  return status;
}

// The wait is over: its record goes, and the hand-over goes on with what came.
void goOn(ListenerConnection* connection, Status received, uint8_t answer) {
  auto* wait = reinterpret_cast<AnswerWait*>(connection->record);
  HatcherState* state = wait->state;
  MapNode* node = wait->held;
  wait->held = nullptr;
  connection->record = nullptr;
  freeWait(&wait->header);
  Status status = answered(state, static_cast<ChildRec*>(node->value), connection, received, answer);
  state->launchedServers->hqMapUnhold(node);
  if (status != HQ_OK) connection->close();
}

void answerReady(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  uint8_t answer = 0;
  uint64_t count = 1;
  Status status = connection->read(&answer, &count, HQ_READ_NOW, 0);
  // Nothing to read yet: the next report comes with the bytes, the deadline runs on.
  if (status != HQ_OK || count != 0) {
    connection->awaitAnswer(0);
    goOn(connection, status, answer);
  }
  connection->release();
}

// The server reset the connection, or its deadline passed.
void answerAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  goOn(connection, HQ_E_TIMEOUT, 0);
  connection->close();
  connection->release();
}

}  // namespace

Status shtcCallbackAwaitAnswer(ChildRec* child, ListenerConnection* connection) {
  HatcherState* state = child->hatcher;
  auto* wait = shtcNewConversation<AnswerWait>(state, {freeWait, answerReady, answerAbort});
  if (!wait) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  wait->state = state;
  wait->held = shtcCallbackFindChild(state, child->childId, child->serverUuid);
  if (!wait->held) {
    freeWait(&wait->header);
    return HQ_E_SERVER_ENDED;
  }
  connection->record = &wait->header;
  connection->mode = HQ_CONV_MODE_CONNECT_BACK;
  return connection->awaitAnswer(HQ_LISTENER_READ_TIMEOUT_MS);
}

}  // namespace hq
