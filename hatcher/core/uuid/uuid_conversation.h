// The record of one UUID connection while its request is collected and while its reply goes out,
// and the serve steps.
#pragma once

#include <cstdint>

#include "hatcher/core/uuid/uuid_service.h"
#include "hq/hqruxsam.h"

namespace hq {

// A reply under way: made a batch at a time, each batch when the connection has room for it, so
// that a client that reads slowly (or never) holds no callback thread and only one batch of
// memory. The node is a copy: the configuration lock is not held across batches.
struct UuidReply {
  uint8_t* buffer;     // one batch; set from the start of the reply to its end
  uint32_t batch;      // UUIDs the buffer holds
  uint32_t remaining;  // UUIDs still to send
  uint8_t hasNode;
  uint8_t node[6];
  uint8_t opposite;    // the client's byte order is not ours
};

struct UuidConversation {
  ConversationRecord header;  // tag "nevo", shtcUuidEnd, shtcUuidReceive, shtcUuidAbort
  ListenerConnection* connection;
  HatcherState* state;
  uint8_t lockHeld;  // 1 while the configuration lock is held
  uint8_t logged;    // the accept was logged, so the end is too
  uint8_t request[SHTC_UUID_REQUEST_SIZE];
  int32_t held;      // request bytes received so far
  UuidReply reply;
};

// Starts the reply to the whole request and sends its first batch. HQ_OK when more batches are to
// follow (the caller asks for an output report, and each report runs shtcUuidContinue); every
// other outcome ends the connection: SHTC_MSG_UUID_END once the last UUID went out, else the
// reason nothing (or not all) was sent.
Status shtcUuidServe(UuidConversation* conversation);
// Sends the next batch of a reply under way; answers as shtcUuidServe.
Status shtcUuidContinue(UuidConversation* conversation);

Status shtcUuidEnd(ConversationRecord* record);
void shtcUuidReceive(ListenerService* listener, ListenerEvent* event);
void shtcUuidAbort(ListenerService* listener, ListenerEvent* event, StatusSink* sink);

}  // namespace hq
