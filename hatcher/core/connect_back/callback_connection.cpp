// The life of a kept Connect Back connection: attached with its record, let go of once (by the
// notice reader, an abort, a refresh or the child's end, whoever comes first), and the end of the
// server when the connection is gone.
#include <cstring>
#include <new>

#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/conversation_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqels.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The child's free entry while its connection is attached: the connection goes first.
Status freeAttached(ChildRec* child) {
  shtcCallbackLetGo(child, HQ_E_SERVER_ENDED, true);
  child->free = child->freeAside;
  return child->free(child);
}

void logEnded(HatcherState* state, const ChildRec* child) {
  if (state->maskIdentities) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_ENDED, u"<child process>",
               u"<user identity>", -1);
    return;
  }
  int32_t pid = child->process ? int32_t(child->process->pid()) : int32_t(child->reportedPid);
  uint64_t length = 0;
  const char16_t* owner = shtcChildOwner(child, &length);
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_ENDED,
             child->serverName ? child->serverName : u"", owner ? owner : u"", pid);
}

}  // namespace

Status shtcCallbackAttach(ChildRec* child, ListenerConnection* connection, const uint8_t* early,
                          uint64_t earlyCount) {
  HatcherState* state = child->hatcher;
  // One kept connection per child: a later one is not needed.
  if (child->callbackConnection || child->callbackStatus.load() != 0) {
    child->connectionDone = 1;
    connection->close();
    return HQ_OK;
  }
  auto* record = shtcNewConversation<CallbackRecord>(
      state, {shtcCallbackClosed, shtcCallbackDataReady, shtcCallbackAbort});
  if (!record) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  record->state = state;
  record->childId = child->childId;
  std::memcpy(record->serverUuid, child->serverUuid, sizeof record->serverUuid);
  connection->addRef();
  child->callbackConnection = connection;
  child->freeAside = child->free;
  child->free = freeAttached;
  connection->record = &record->header;
  connection->mode = HQ_CONV_MODE_CONNECT_BACK;
  // Notices the server sent at once came with the hello.
  if (earlyCount && shtcChildGenerationHeld(state, child)) {
    shtcCallbackNotices(child, record, early, earlyCount);
    state->configLock->hqLockRelease();
  }
  return HQ_OK;
}

bool shtcCallbackLetGo(ChildRec* child, Status reason, bool childEnding) {
  uint32_t open = 0;
  ListenerConnection* connection = child->callbackConnection;
  if (!connection || !child->callbackStatus.compare_exchange_strong(open, reason)) return false;
  if (childEnding) reinterpret_cast<CallbackRecord*>(connection->record)->childGone.store(true);
  connection->close();
  connection->release();
  return true;
}

MapNode* shtcCallbackFindChild(HatcherState* state, uint32_t childId,
                               const uint8_t (&serverUuid)[16]) {
  MapNode* node = shtcChildFind(state, childId, HQ_MAP_HOLD);
  if (!node) return nullptr;
  auto* child = static_cast<ChildRec*>(node->value);
  if (std::memcmp(child->serverUuid, serverUuid, sizeof serverUuid) == 0) return node;
  state->launchedServers->hqMapUnhold(node);
  return nullptr;
}

void shtcCallbackAbort(ListenerService* listener, ListenerEvent* event, StatusSink*) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  auto* record = reinterpret_cast<CallbackRecord*>(connection->record);
  HQ_LOG_MSG(record->state->logger, LOG_ERROR, SHTC_MSG_CB_CLOSED);
  if (MapNode* node = shtcCallbackFindChild(record->state, record->childId, record->serverUuid)) {
    shtcCallbackLetGo(static_cast<ChildRec*>(node->value), HQ_E_CLOSED);
    record->state->launchedServers->hqMapUnhold(node);
  }
  connection->close();
  connection->release();
}

// The connection is gone, so is the server: it leaves the launched-server table.
Status shtcCallbackClosed(ConversationRecord* header) {
  auto* record = reinterpret_cast<CallbackRecord*>(header);
  HatcherState* state = record->state;
  MapNode* node = record->childGone.load()
                      ? nullptr
                      : state->launchedServers->hqMapFind(
                            HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(record->serverUuid),
                            sizeof record->serverUuid);
  if (node) {
    logEnded(state, static_cast<const ChildRec*>(node->value));
    state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  }
  record->~CallbackRecord();
  state->pool->hqPoolFree(record);
  return HQ_OK;
}

}  // namespace hq
