// The release of a launched server's record: out of the table, its counters, load-balancing
// notice, end event, reconnect port, waiter and last-access status, then its memory.
#include <cstring>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/port_bank.h"
#include "hatcher/config/port_listener.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/hatcher_event_firers.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hq/hqels.h"
#include "hq/hqequ.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

void leaveTable(HatcherState* state, ChildRec* child) {
  if (child->tableNode)
    state->launchedServers->hqMapRemove(HQ_MAP_TAKE_OUT | HQ_MAP_REMOVE_UNHOLD, child->tableNode);
  child->tableNode = nullptr;
  if (child->startSignal) {
    child->startSignal->post(HQ_E_SERVER_ENDED);
    child->startSignal->destroy();
  }
  if (child->pidEvent) child->pidEvent->release();
}

// A server started once it registered or its start was reported (an older server, or one whose
// client's session was over before its registration completed): its exit is an end.
bool startedOnce(const ChildRec* child) {
  return child->registered || child->started;
}

void count(HatcherState* state, const ChildRec* child) {
  if (!child->counted) return;
  (child->closed ? state->abandonedRunning : state->serversRunning).fetch_sub(1);
  if (!startedOnce(child)) state->serversFailed.fetch_add(1);
}

LogicalServerDef* logicalOf(const ChildRec* child) {
  return child->serverDef ? child->serverDef->logicalServer : nullptr;
}

// A watched launch that never registered ended its pending launch; true when the record was told.
bool endPendingLaunch(HatcherState* state, const ChildRec* child) {
  ServerDef* def = child->serverDef;
  LogicalServerDef* logical = logicalOf(child);
  if (!child->watched || !child->counted || child->registered || !logical ||
      !logical->isLoadBalanced || !def->lbServer)
    return false;
  Status reason = def->earlyEnd.load() ? LB_E_SERVER_ENDED : child->endReason;
  def->lbServer->lbServerEndPendingLaunch(state->sink, child->serverUuid, reason);
  return true;
}

// A watched server's end reaches the component's HatcherEvents subscribers: ServerEnd for one
// that registered, ServerFailed for a counted one that never did, with its logical server (empty
// once its configuration is no longer current) and its name.
void fireEnd(HatcherState* state, const ChildRec* child, bool current) {
  const ShtcEventFirers* firers = shtcEventFirers();
  if (!firers || !state->compRef || !child->watched) return;
  bool started = startedOnce(child);
  bool fires = started ? firers->serverEnd != nullptr
                       : child->counted && firers->serverFailed != nullptr;
  if (!fires) return;
  BoundCallCtx ctx;
  if (ctx.status() != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, ctx.status());
    return;
  }
  if (started) {
    RuxUuid id;
    std::memcpy(id.bytes, child->serverUuid, sizeof id.bytes);
    firers->serverEnd(state->compRef, ctx.get(), id);
    return;
  }
  const ServerDef* def = current ? child->serverDef : nullptr;
  std::u16string_view logical;
  if (def && def->logicalServerName) logical = {def->logicalServerName, def->logicalServerNameLength};
  std::u16string_view name;
  if (child->serverName) name = {child->serverName, child->serverNameLength};
  firers->serverFailed(state->compRef, ctx.get(), logical, name);
}

void returnPort(HatcherState* state, ChildRec* child) {
  if (!child->reconnectPort) return;
  HQ_LOG_TEXT(state->logger, LOG_TRACE, "Returning port %u to port bank due to server shutdown",
              *child->reconnectPort);
  shtcPortBankReturn(state->config, child->reconnectPort);
  child->reconnectPort = nullptr;
}

void completeWaiter(ChildRec* child) {
  if (HostEvent* waiter = shtcChildTakeWaiter(child))
    waiter->hqEventPost(child->endReason ? child->endReason : HQ_E_SERVER_ENDED);
  shtcWaiterDrop(child->sharedWaiter);
  child->sharedWaiter = nullptr;
}

// A client still waiting for this server is refused now rather than at its hand-over time-out.
// Its conversation is used only while its connection is found and held.
void refuseWaitingClient(HatcherState* state, ChildRec* child) {
  uint32_t id = child->waitingConnectionId;
  child->waitingConnectionId = 0;
  if (!id || !state->listener) return;
  ListenerConnection* connection = state->listener->findConnection(HQ_CONN_FIND_HELD, id);
  if (!connection) return;
  state->listener->releaseFound(connection);
  BridgeConversation* conversation = connection->bridge;
  if (conversation && conversation == child->clientConversation &&
      conversation->fail(conversation, HQ_E_SERVER_ENDED, 0))
    connection->release();
  connection->release();
}

void recordFailure(const ChildRec* child) {
  LogicalServerDef* logical = logicalOf(child);
  if (!child->endReason || !logical) return;
  shtcLogicalServerRecordAccess(logical, u"Failed");
}

// A port its server's client paused listens again once that server ends.
void returnPausedPort(HatcherState* state, const ChildRec* child) {
  const ServerDef* def = child->serverDef;
  if (shtcServerPausesPort(def->listenPort, def)) shtcListenPortReturn(state, def->listenPort, def);
}

// The load-balancing record forgets the child and its port slot is free again.
void releaseBalancing(HatcherState* state, ChildRec* child, bool told) {
  ServerDef* def = child->serverDef;
  LogicalServerDef* logical = logicalOf(child);
  bool balanced = logical && logical->isLoadBalanced;
  if ((def->credential || balanced) && !told && def->lbServer)
    def->lbServer->lbServerClientDisconnect(state->sink, child->serverUuid);
  ServerPortSlot* slot = child->portSlot;
  if (!slot) return;
  if (slot->lock) slot->lock->hqLockAcquire(1, 1);
  if (slot->launchedServer == child->serverUuid) slot->launchedServer = nullptr;
  if (slot->lock) slot->lock->hqLockRelease();
}

void releaseMemory(HatcherState* state, ChildRec* child) {
  if (child->serverRef) child->serverRef->release(nullptr);  // ends its connection
  if (child->process && child->releaseProcess) child->releaseProcess(child);
  MemPool* pool = state->pool;
  for (char16_t** text : {&child->processIdText, &child->serverName, &child->logicalServerName,
                          &child->userName, &child->resourceText, &child->executionHost})
    poolRelease(pool, *text);
  if (char16_t* owner = child->processOwner.exchange(nullptr)) pool->hqPoolFree(owner);
  for (OptionList* list : {child->envList, child->cmdList, child->extraList})
    if (list) shtcOptionListDestroy(list);
  std::memset(static_cast<void*>(child), 0, sizeof *child);
  pool->hqPoolFree(child);
}

}  // namespace

// The child's definition may be read only while the configuration it came from is current: an
// older one may have been destroyed with its definitions.
bool shtcChildGenerationHeld(HatcherState* state, const ChildRec* child) {
  if (state->configLock->hqLockAcquire(0, 0) != HQ_OK) return false;
  if (state->config && child->configGeneration != 0 &&
      child->configGeneration == state->generation.load())
    return true;
  state->configLock->hqLockRelease();
  return false;
}

Status shtcChildFree(ChildRec* child) {
  HatcherState* state = child->hatcher;
  bool current = shtcChildGenerationHeld(state, child);
  leaveTable(state, child);
  count(state, child);
  bool told = current && endPendingLaunch(state, child);
  fireEnd(state, child, current);
  if (current) returnPort(state, child);
  completeWaiter(child);
  refuseWaitingClient(state, child);
  if (current) recordFailure(child);
  if (current && child->serverDef) returnPausedPort(state, child);
  if (current && child->serverDef) releaseBalancing(state, child, told);
  if (current) state->configLock->hqLockRelease();
  releaseMemory(state, child);
  return HQ_OK;
}

void shtcChildTableDestroy(void*, MapNode* node) {
  auto* child = static_cast<ChildRec*>(node->value);
  child->tableNode = nullptr;  // the entry is gone already
  child->free(child);
}

MapNode* shtcChildFind(HatcherState* state, uint32_t childId, uint32_t flags) {
  return state->launchedServers->hqMapFindValue(
      flags | HQ_MAP_BY_NUMBER, 0, reinterpret_cast<const void*>(uintptr_t{childId}));
}

}  // namespace hq
