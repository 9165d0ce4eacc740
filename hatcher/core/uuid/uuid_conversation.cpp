#include "hatcher/core/uuid/uuid_conversation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hatcher/core/conversation_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_peer.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {

namespace {

UuidConversation* conversationOf(ListenerConnection* connection) {
  return reinterpret_cast<UuidConversation*>(connection->record);
}

// The connection is the conversation's from now on: data reports go to its record.
void attach(UuidConversation* conversation, ListenerConnection* connection) {
  connection->record = &conversation->header;
  connection->mode = HQ_CONV_MODE_UUID;
  ListenerAcceptInfo* info = connection->acceptInfo;
  info->connection = nullptr;
  info->release(info);
}

// A reply still under way goes on when the connection has room for the next batch.
Status awaitRoom(UuidConversation* conversation, Status status) {
  if (status != HQ_OK || !conversation->reply.buffer) return status;
  return conversation->connection->rearm(HQ_REARM_OUTPUT);
}

}  // namespace

Status shtcUuidAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* state = static_cast<HatcherState*>(binding->context);
  auto* conversation =
      shtcNewConversation<UuidConversation>(state, {shtcUuidEnd, shtcUuidReceive, shtcUuidAbort});
  if (!conversation) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  conversation->connection = connection;
  conversation->state = state;
  if (hqLogGate(state->logger, LOG_INFO)) {
    PeerText peer = shtcPeerText(state, connection);
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_CONNECTION, peer.length, peer.text);
    conversation->logged = 1;
  }

  ListenerAcceptInfo* info = connection->acceptInfo;
  uint32_t count = std::min<uint32_t>(info->count, SHTC_UUID_REQUEST_SIZE);
  std::memcpy(conversation->request, info->data, count);
  conversation->held = static_cast<int32_t>(count);
  if (count < SHTC_UUID_REQUEST_SIZE) {
    attach(conversation, connection);
    return HQ_OK;
  }
  // Whole with the connection: served at once. A reply that fits in one batch is over before
  // the record would be attached; a longer one goes on in output reports.
  Status status = shtcUuidServe(conversation);
  if (status == HQ_OK) {
    attach(conversation, connection);
    // A failure here ends the connection, and with it the attached record.
    return awaitRoom(conversation, status);
  }
  shtcUuidEnd(&conversation->header);
  return status;
}

void shtcUuidReceive(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  UuidConversation* conversation = conversationOf(connection);
  Status status;
  if (conversation->reply.buffer) {
    // An output report: input that came after the request is not read; the listener drops it
    // at the end.
    status = shtcUuidContinue(conversation);
  } else {
    uint64_t count = SHTC_UUID_REQUEST_SIZE - static_cast<uint32_t>(conversation->held);
    status = connection->read(conversation->request + conversation->held, &count,
                              HQ_READ_PARTIAL, 0);
    if (status == HQ_OK) {
      conversation->held += static_cast<int32_t>(count);
      if (conversation->held == SHTC_UUID_REQUEST_SIZE) status = shtcUuidServe(conversation);
    }
  }
  status = awaitRoom(conversation, status);
  if (status != HQ_OK) connection->release();
  connection->release();
}

Status shtcUuidEnd(ConversationRecord* record) {
  auto* conversation = reinterpret_cast<UuidConversation*>(record);
  HatcherState* state = conversation->state;
  if (conversation->logged) {
    PeerText peer = shtcPeerText(state, conversation->connection);
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_UUID_END, peer.length, peer.text);
  }
  // A reply cut short (an abort, or the listener's own end) still holds its batch.
  if (conversation->reply.buffer) state->pool->hqPoolFree(conversation->reply.buffer);
  conversation->~UuidConversation();
  state->pool->hqPoolFree(conversation);
  return HQ_OK;
}

void shtcUuidAbort(ListenerService* listener, ListenerEvent* event, StatusSink* sink) {
  StatusSink* target = sink ? sink : (hqKernel ? hqKernel->statusSink() : nullptr);
  if (target) hqSinkPostMsg(target, HQ_SEV_2, SHTC_MSG_UUID_CLOSED);
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  UuidConversation* conversation = conversationOf(connection);
  if (conversation->lockHeld) {
    conversation->lockHeld = 0;
    conversation->state->configLock->hqLockRelease();
  }
  connection->release();
  connection->release();
}

}  // namespace hq
