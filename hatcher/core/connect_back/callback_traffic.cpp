// The client notices of an older launched server whose Connect Back connection is kept: load
// figures and clients entering and leaving, passed to the load-balancing record.
#include "balancer/model/lb_server.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_value.h"

namespace hq {
namespace {

// Size of one read, not a limit on a notice: what a read cuts off is carried over in the record's
// reader.
constexpr uint64_t kReadChunk = 4096;

void reportLoad(HatcherState* state, ChildRec* child, ServerDef* def, uint32_t value) {
  HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_CB_CONNECTION, def->id,
             shtcCallbackShownId(state, child->childId), int32_t(value));
  // The trace line above is written for a server outside load balancing too; only the report needs
  // the record.
  if (!def->lbServer) return;
  TypedValue load{};
  load.kind = HQ_TV_LONG;
  // The wire value is unsigned and is reported as signed: 0xFFFFFFFF goes on as -1, 100 as 100.
  load.value.i32 = int32_t(value);
  def->lbServer->lbServerReportData(state->sink, child->serverUuid, &load);
}

void reportClient(HatcherState* state, ChildRec* child, ServerDef* def,
                  const ClientNotice& notice) {
  // The caller sends every kind but SHTC_CB_SERVER_DATA here, so whatever is not an enter counts
  // as leaving.
  bool entering = notice.kind == SHTC_CB_CLIENT_ENTER;
  HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_CLIENT_IN_OUT, def->id,
             shtcCallbackShownId(state, child->childId), notice.name,
             entering ? u"entering" : u"leaving");
  LogicalServerDef* logical = def->logicalServer;
  // Stricter than for load figures, which need only def->lbServer: the logical server must be load
  // balanced and the child not exempt.
  if (!def->lbServer || !logical || !logical->isLoadBalanced || child->skipLbProcess) return;
  if (entering)
    def->lbServer->lbServerAddClient(state->sink, notice.name, notice.nameLength,
                                     child->serverUuid);
  else
    def->lbServer->lbServerRemoveClient(state->sink, notice.name, notice.nameLength,
                                        child->serverUuid);
}

}  // namespace

// With the configuration lock held by the caller: the definition is current.
Status shtcCallbackNotices(ChildRec* child, CallbackRecord* record, const uint8_t* bytes,
                           uint64_t count) {
  ServerDef* def = child->serverDef;
  uint64_t at = 0;
  // One read may hold several notices and end inside another. With two whole ones and half a
  // third, two passes act, the third feeds the half to the reader, and the next read's bytes
  // complete it.
  while (at < count) {
    uint64_t used = 0;
    ClientNotice notice;
    CallbackParse parse =
        shtcClientNoticeFeed(&record->reader, bytes + at, count - at, &used, &notice);
    at += used;
    // Bytes are consumed before this check, so a child without a definition still keeps the reader
    // in step with the stream.
    if (parse != CallbackParse::kDone || !def) continue;
    if (notice.kind == SHTC_CB_SERVER_DATA)
      reportLoad(record->state, child, def, notice.value);
    else
      reportClient(record->state, child, def, notice);
  }
  return HQ_OK;
}

Status shtcCallbackClientTraffic(ChildRec* child, CallbackRecord* record,
                                 ListenerConnection* connection) {
  HatcherState* state = record->state;
  // True means the configuration lock is now held, which shtcCallbackNotices relies on; false
  // leaves nothing to release, hence the direct return.
  if (!shtcChildGenerationHeld(state, child)) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_E_SERVER_UNKNOWN);
    return SHTC_E_SERVER_UNKNOWN;
  }
  uint8_t bytes[kReadChunk];
  uint64_t count = sizeof bytes;
  // count goes in as the room in the buffer and comes back as the bytes received.
  Status status = connection->read(bytes, &count, HQ_READ_PARTIAL, 0);
  if (status == HQ_OK) {
    shtcCallbackNotices(child, record, bytes, count);
    status = connection->rearm(0);
  } else {
    const char16_t* id = child->serverDef ? child->serverDef->id : u"";
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_CB_TRACE, id,
               shtcCallbackShownId(state, child->childId));
  }
  // Both branches meet here, so a failed read gives the lock back too.
  state->configLock->hqLockRelease();
  return status;
}

void shtcCallbackDataReady(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = shtcFindReported(listener, event);
  if (!connection) return;
  auto* record = reinterpret_cast<CallbackRecord*>(connection->record);
  Status status =
      HQ_E_SERVER_ENDED;  // a child that left the table lets go of the connection itself
  if (MapNode* node = shtcCallbackFindChild(record->state, record->childId, record->serverUuid)) {
    auto* child = static_cast<ChildRec*>(node->value);
    status = shtcCallbackClientTraffic(child, record, connection);
    // Must come before the unhold: the hold is what keeps child valid here.
    if (status != HQ_OK) shtcCallbackLetGo(child, status);
    record->state->launchedServers->hqMapUnhold(node);
  }
  // With no child found, status is still HQ_E_SERVER_ENDED, so the connection is closed in that
  // case too.
  if (status != HQ_OK) connection->close();
  connection->release();
}

}  // namespace hq
