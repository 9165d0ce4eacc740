// The record of one UUID connection while its request is collected, and the serve step.
#pragma once

#include <cstdint>

#include "hatcher/core/uuid_service.h"
#include "hq/hqruxsam.h"

namespace hq {

struct UuidConversation {
  ConversationRecord header;  // tag "nevo", shtcUuidEnd, shtcUuidReceive, shtcUuidAbort
  ListenerConnection* connection;
  HatcherState* state;
  uint8_t lockHeld;  // 1 while the configuration lock is held
  uint8_t logged;    // the accept was logged, so the end is too
  uint8_t request[SHTC_UUID_REQUEST_SIZE];
  int32_t held;      // request bytes received so far
};

// Answers the whole request on the conversation's connection. Every outcome ends the connection:
// SHTC_MSG_UUID_END once the UUIDs went out, else the reason nothing (or not all) was sent.
Status shtcUuidServe(UuidConversation* conversation);

Status shtcUuidEnd(ConversationRecord* record);
void shtcUuidReceive(ListenerService* listener, ListenerEvent* event);
void shtcUuidAbort(ListenerService* listener, ListenerEvent* event, StatusSink* sink);

}  // namespace hq
