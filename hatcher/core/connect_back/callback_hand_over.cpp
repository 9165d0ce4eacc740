// The hand-over of the client that waits for a launched server: the versions must fit, the
// server gets the client's request and answers one byte (no thread waits for it: the hand-over
// goes on from the answer's data report), then the transfer record with the client's bytes that
// came after its request. The client's socket itself reached the server at
// its start; the listener lets go of it before the record is sent, since the server speaks to
// the client as soon as it has the record.
#include <cstring>
#include <vector>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/children/child_texts.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Transfer record: u32 total length, u32 entry count (0), a 64-byte header (zeros), the rest.
constexpr uint32_t kTransferHead = 4 + 4 + 64;
constexpr uint32_t kInputMax = 64 * 1024;
constexpr uint32_t kSendTransfer = 0x20000000u;
constexpr uint64_t kVersionBeingStored = 2;

struct Client {
  ListenerConnection* connection;
  BridgeConversation* conversation;
};

// The waiting client's connection, held. Its conversation is the one the launch was made for.
bool findClient(HatcherState* state, const ChildRec* child, Client* client) {
  ListenerConnection* connection =
      state->listener->findConnection(HQ_CONN_FIND_HELD, child->waitingConnectionId);
  if (!connection) return false;
  state->listener->releaseFound(connection);
  if (!connection->bridge || connection->bridge != child->clientConversation) {
    connection->release();
    return false;
  }
  *client = Client{connection, connection->bridge};
  return true;
}

bool versionsFit(const ChildRec* child, const BridgeConversation* conversation) {
  if (child->protocolMajor < 2) return conversation->versionMajor < 2;
  return (conversation->versionMajor << 8 | conversation->versionMinor) <=
         (child->protocolMajor << 8 | child->protocolMinor);
}

// Where the client's refusal messages go: made before the refusal, so that they reach it.
StatusSink* replySinkOf(HatcherState* state, BridgeConversation* conversation) {
  if (!conversation->replySink) {
    SinkAttrs attrs;
    conversation->replySink = state->kernel->hqSinkCreate(&attrs, nullptr, nullptr);
  }
  return conversation->replySink;
}

void failClient(const Client& client, Status status) {
  if (client.conversation->fail(client.conversation, status, 0)) client.connection->release();
}

// The connection is not kept: the server has what it needs.
void detach(ChildRec* child, ListenerConnection* connection) {
  child->connectionDone = 1;
  connection->close();
}

// Later requests of a newer version than the server's are refused at once.
void recordServerVersion(HatcherState* state, ChildRec* child) {
  if (!shtcChildGenerationHeld(state, child)) return;
  ServerDef* def = child->serverDef;
  uint64_t unknown = 0;
  if (def && def->versionKnown.value.compare_exchange_strong(unknown, kVersionBeingStored)) {
    def->serverVersion[0] = child->protocolMajor;
    def->serverVersion[1] = child->protocolMinor;
    def->versionKnown.value.store(1);
  }
  state->configLock->hqLockRelease();
}

Status refuseVersion(HatcherState* state, ChildRec* child, const Client& client,
                     ListenerConnection* connection) {
  BridgeConversation* conversation = client.conversation;
  conversation->serverVersion = uint16_t(child->protocolMajor << 8 | child->protocolMinor);
  if (StatusSink* sink = replySinkOf(state, conversation))
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_CONNECTBACK_118,
                  shtcCallbackShownId(state, child->childId), shtcShownUser(state, child->userName),
                  uint32_t(child->protocolMajor), uint32_t(child->protocolMinor),
                  uint32_t(conversation->versionMajor), uint32_t(conversation->versionMinor));
  failClient(client, HQ_E_CONNECTBACK_118);
  recordServerVersion(state, child);
  detach(child, connection);
  return HQ_OK;
}

// The server did not take the client: it hears why, and the Connect Back connection ends.
Status refuseClient(HatcherState* state, ChildRec* child, const Client& client, Status status,
                    uint8_t answer) {
  if (StatusSink* sink = replySinkOf(state, client.conversation)) {
    if (status == HQ_E_CONNECTBACK_119)
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, shtcCallbackShownId(state, child->childId),
                    shtcShownUser(state, child->userName), uint32_t(answer));
    else
      hqSinkPostMsg(sink, HQ_SEV_ERROR, status, shtcCallbackShownId(state, child->childId),
                    shtcShownUser(state, child->userName));
  }
  failClient(client, status);
  return status;
}

// The client's request as received; the server's one-byte answer comes on readiness.
Status forward(const Client& client, ListenerConnection* connection) {
  const BridgeConversation* conversation = client.conversation;
  return connection->send(conversation->packet, conversation->packetLength, 0);
}

Status makeTransfer(HatcherState* state, const Client& client, std::vector<uint8_t>* record) {
  record->assign(kTransferHead + kInputMax, 0);
  uint32_t rest = 0;
  Status status = state->listener->takeInput(client.connection, record->data() + kTransferHead,
                                             kInputMax, &rest);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  uint32_t total = kTransferHead + rest;
  record->resize(total);
  for (int i = 0; i < 4; ++i) (*record)[i] = uint8_t(total >> (8 * i));
  return HQ_OK;
}

// The listener lets go of the client before the record goes: a client that ends its sending
// side once the server has answered it must not make the listener refuse it, read from it or
// shut its socket down under the server. False when the wait had ended already (the client went
// or the deadline passed): the client has its refusal, and the server must not get it.
bool letGoOfClient(HatcherState* state, const ChildRec* child, const Client& client) {
  client.conversation->handOverState = 2;
  failClient(client, HQ_E_CLOSED);
  if (client.conversation->handOverState == 2) return true;
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_E_CB_NO_CLIENT,
             shtcCallbackShownId(state, child->childId));
  return false;
}

// The server has taken the client; it hears of it through the record. A record that cannot be
// sent leaves the server without its client, which it then closes: the client cannot be refused
// any more, the socket is the server's.
Status sendTransfer(HatcherState* state, const ChildRec* child, ListenerConnection* connection,
                    const std::vector<uint8_t>& record) {
  if (connection->send(record.data(), record.size(), kSendTransfer) == HQ_OK) return HQ_OK;
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_CB_REPLY, shtcCallbackShownId(state, child->childId),
             shtcShownUser(state, child->userName));
  return SHTC_E_CB_REPLY;
}

// The hatcher's part of the client is over.
void release(ChildRec* child, const Client& client) {
  client.connection->release();
  child->clientConversation = nullptr;
}

// As for a start nobody waited for; a cluster member's connection stays for its notices.
Status complete(HatcherState* state, CallCtx* ctx, ChildRec* child,
                ListenerConnection* connection) {
  if (!shtcChildGenerationHeld(state, child)) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_E_SERVER_UNKNOWN);
    shtcCallbackWake(child, SHTC_E_SERVER_UNKNOWN);
    detach(child, connection);
    return HQ_OK;
  }
  Status status = HQ_OK;
  if (child->protocolMajor >= 2) {
    status = shtcCallbackRegister(state, ctx, child, connection);
  } else {
    shtcCallbackStarted(state, ctx, child);
    LogicalServerDef* logical = child->serverDef ? child->serverDef->logicalServer : nullptr;
    if (!logical || !logical->isLoadBalanced) detach(child, connection);
  }
  state->configLock->hqLockRelease();
  return status;
}

Status noClient(HatcherState* state, ChildRec* child) {
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_E_CB_NO_CLIENT,
             shtcCallbackShownId(state, child->childId));
  child->waitingConnectionId = 0;
  return SHTC_E_CB_NO_CLIENT;
}

}  // namespace

// The client waits on: it is found again by its connection id once the server answers.
Status shtcCallbackHandOver(ChildRec* child, ListenerConnection* connection, CallCtx*) {
  HatcherState* state = child->hatcher;
  Client client{};
  HQ_LOG_TEXT(state->logger, LOG_TRACE, "Child %d connected back.",
              shtcCallbackShownId(state, child->childId));
  if (!state->listener || !findClient(state, child, &client)) return noClient(state, child);
  Status status = HQ_OK;
  if (!versionsFit(child, client.conversation))
    status = refuseVersion(state, child, client, connection);
  else if (forward(client, connection) != HQ_OK ||
           shtcCallbackAwaitAnswer(child, connection) != HQ_OK)
    status = refuseClient(state, child, client, SHTC_E_CB_REPLY, 0);
  if (status != HQ_OK || child->connectionDone) {
    child->waitingConnectionId = 0;
    release(child, client);
  } else {
    client.connection->release();
  }
  return status;
}

Status shtcCallbackAnswered(ChildRec* child, ListenerConnection* connection, Status received,
                            uint8_t answer, CallCtx* ctx) {
  HatcherState* state = child->hatcher;
  Client client{};
  if (!state->listener || !findClient(state, child, &client)) return noClient(state, child);
  child->waitingConnectionId = 0;
  Status status = HQ_OK;
  std::vector<uint8_t> record;
  bool handedOver = false;
  if (received != HQ_OK) {
    status = refuseClient(state, child, client, SHTC_E_CB_REPLY, 0);
  } else if (answer != 0) {
    status = refuseClient(state, child, client, HQ_E_CONNECTBACK_119, answer);
  } else if (makeTransfer(state, client, &record) != HQ_OK) {
    status = refuseClient(state, child, client, SHTC_E_CB_REPLY, 0);
  } else if (!letGoOfClient(state, child, client)) {
    status = SHTC_E_CB_NO_CLIENT;
  } else {
    status = sendTransfer(state, child, connection, record);
    handedOver = status == HQ_OK;
    child->tookClient = 1;
    if (handedOver)
      HQ_LOG_TEXT(state->logger, LOG_TRACE, "Child %d took its client.",
                  shtcCallbackShownId(state, child->childId));
  }
  release(child, client);
  return handedOver ? complete(state, ctx, child, connection) : status;
}

}  // namespace hq
