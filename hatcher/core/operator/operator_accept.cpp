/*
 * Carries an operator's connection from accept to its end. Accepting counts the conversation,
 * builds its record, passes the bytes that came along through the input buffer and only then ties
 * the record to the connection. Later reads append to the same buffer and hand the new bytes to
 * shtcOperatorReceive, with the conversation's turn lock held. Once a record exists, it ends
 * through shtcOperatorClosed, which frees what the record owns and takes the conversation off the
 * count.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "hatcher/core/conversation_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_conversation.h"
#include "hatcher/core/operator/operator_login.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/core/operator/operator_telnet.h"
#include "runtime/frame/log.h"

namespace hq {

namespace {

OperatorConversation* conversationOf(ListenerConnection* connection) {
  return reinterpret_cast<OperatorConversation*>(connection->record);
}

// Every conversation counted at accept is uncounted once, when it ends or is refused, so the
// count the hosting program drains on stays true whether or not it set a drain event.
void uncount(HatcherState* state) {
  // fetch_sub gives the old value, so one less is the new count: going from 1 to 0 posts the
  // event, going from 2 to 1 does not.
  if (state->operatorConversations.fetch_sub(1) - 1 == 0 && state->operatorDrainEvent)
    state->operatorDrainEvent->hqEventPost(0);
}

OperatorConversation* makeConversation(HatcherState* state, const OperatorAdministration* administration) {
  auto* conversation = shtcNewConversation<OperatorConversation>(
      state, {shtcOperatorClosed, shtcOperatorDataReady, shtcOperatorAbort});
  if (!conversation) return nullptr;
  conversation->state = state;
  conversation->inputCapacity = SHTC_OPER_INPUT_SIZE;
  conversation->phase = SHTC_OPER_NEW;
  conversation->telnetState = SHTC_TELNET_START;
  conversation->administration = administration;
  // This allocation may fail and leave input null. The record is returned all the same, so that
  // the caller can hand it to shtcOperatorClosed, which frees the rest.
  conversation->input = static_cast<uint8_t*>(state->pool->hqPoolAlloc(SHTC_OPER_INPUT_SIZE, 0));
  return conversation;
}

// The input holds a whole buffer without a line end: the conversation ends.
Status inputFull(OperatorConversation* conversation) {
  HQ_LOG_MSG_ERROR(conversation->state->logger, LOG_ERROR, SHTC_MSG_OPER_512);
  return SHTC_MSG_OPER_512;
}

// The bytes that came with the connection, fed through the input buffer as reads would be: the
// listener may hand over more than the buffer holds.
Status receiveFirstBytes(OperatorConversation* conversation, const uint8_t* data, uint32_t count) {
  Status status = HQ_OK;
  while (count > 0 && status == HQ_OK) {
    // With 1000 bytes held and 100 arriving, room is 24: 24 bytes are copied and handled, and 76
    // stay for the next pass. If the buffer is still full by then, room is 0 and the conversation
    // ends.
    int32_t room = conversation->inputCapacity - conversation->inputUsed;
    if (room == 0) return inputFull(conversation);
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(room));
    std::memcpy(conversation->input + conversation->inputUsed, data, n);
    status = shtcOperatorReceive(conversation, static_cast<int32_t>(n));
    data += n;
    count -= n;
  }
  return status;
}

}  // namespace

Status shtcOperatorAcceptWith(ProtocolBinding* binding, ListenerConnection* connection,
                              const OperatorAdministration* administration) {
  auto* state = static_cast<HatcherState*>(binding->context);
  // A sum of zero means the count stood one below zero before the add. The accept is refused, and
  // uncount restores the old value without posting the drain event, as the result is not zero.
  if (state->operatorConversations.fetch_add(1) + 1 == 0) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_OPER_SETUP);
    uncount(state);
    return SHTC_E_OPER_SETUP;
  }
  ListenerAcceptInfo* info = connection->acceptInfo;
  if (!info->protocols[HQ_PROTO_OPERATOR]) {
    int id = state->maskIdentities ? -1 : static_cast<int>(connection->id);
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_CONNECTION_SETUP, u"Telnet", id,
                     static_cast<uint32_t>(info->port));
    uncount(state);
    return SHTC_E_CONNECTION_SETUP;
  }
  OperatorConversation* conversation = makeConversation(state, administration);
  if (!conversation || !conversation->input) {
    // shtcOperatorClosed uncounts by itself, so uncount is called directly only when there is no
    // record; doing both would take one conversation off twice.
    if (conversation) shtcOperatorClosed(&conversation->header); else uncount(state);
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  conversation->connection = connection;
  if (!shtcOperatorLoginAdmit(conversation)) {
    shtcOperatorClosed(&conversation->header);
    return SHTC_MSG_OPER_LOGIN_BUSY;
  }
  Status status = receiveFirstBytes(conversation, info->data, info->count);
  if (status != HQ_OK) {
    shtcOperatorClosed(&conversation->header);
    return status;
  }
  // The connection gets the record only now, because the failing returns above free the
  // conversation and must not leave a pointer to it behind.
  connection->record = &conversation->header;
  connection->mode = HQ_CONV_MODE_OPERATOR;
  shtcOperatorLoginArm(conversation);
  info->connection = nullptr;
  info->release(info);
  return HQ_OK;
}

Status shtcOperatorAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  return shtcOperatorAcceptWith(binding, connection, shtcOperatorAdministration());
}

void shtcOperatorDataReady(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  OperatorConversation* conversation = conversationOf(connection);
  Status status;
  {
    std::lock_guard<std::mutex> turn(conversation->turn);
    uint64_t room = static_cast<uint64_t>(conversation->inputCapacity - conversation->inputUsed);
    if (room == 0) {
      status = inputFull(conversation);
    } else {
      // room goes in as the free space and comes back as the number of bytes read, which
      // shtcOperatorReceive then takes as its count. The connection is rearmed only after those
      // bytes were handled without a failure.
      status = connection->read(conversation->input + conversation->inputUsed, &room, HQ_READ_PARTIAL, 0);
      if (status == HQ_OK) status = shtcOperatorReceive(conversation, static_cast<int32_t>(room));
      if (status == HQ_OK) status = connection->rearm(0);
    }
    if (status == HQ_OK) shtcOperatorLoginArm(conversation);
  }
  uint32_t unset = 0;
  // Only the caller that replaces the zero status makes the extra release, so a second failure
  // does not repeat it. The turn guard's scope has ended by now, since its mutex lives in the
  // conversation that shtcOperatorClosed destroys.
  if (status != HQ_OK && connection->status.compare_exchange_strong(unset, status)) connection->release();
  connection->release();
}

void shtcOperatorAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) {
    HQ_LOG_MSG_ERROR(shtcDetachedLogger(), LOG_ERROR, SHTC_MSG_OPER_50C);
    return;
  }
  OperatorConversation* conversation = conversationOf(connection);
  HatcherState* state = conversation->state;
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_MSG_OPER_50C);
  {
    std::lock_guard<std::mutex> turn(conversation->turn);
    // The password check may hold the configuration lock when the abort comes, and nothing else in
    // this entry would give it back. Clearing the flag under the turn lock keeps it from being
    // released again.
    if (conversation->lockHeld) {
      conversation->lockHeld = 0;
      state->configLock->hqLockRelease();
    }
  }
  connection->release();
  connection->release();
}

Status shtcOperatorClosed(ConversationRecord* record) {
  auto* conversation = reinterpret_cast<OperatorConversation*>(record);
  HatcherState* state = conversation->state;
  shtcOperatorLoginLeave(conversation);
  if (conversation->establishedLogged) {
    PeerText peer = shtcPeerText(state, conversation->connection);
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_OPER_CONNECTION, peer.length, peer.text);
  }
  while (OperatorLine* line = conversation->lineHead) {
    conversation->lineHead = line->next;
    shtcOperatorFreeLine(conversation, line);
  }
  if (conversation->utf8) conversation->utf8->release();
  if (conversation->input) state->pool->hqPoolFree(conversation->input);
  if (conversation->output) state->pool->hqPoolFree(conversation->output);
  // The record lies in pool memory, so its destructor is run by hand before the memory goes back.
  // uncount comes last: at zero the hosting program may stop waiting, so the state must not be
  // needed after it.
  conversation->~OperatorConversation();
  state->pool->hqPoolFree(conversation);
  uncount(state);
  return HQ_OK;
}

}  // namespace hq
