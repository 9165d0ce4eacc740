// The launch driver: one launch of a server through its definition's launch service, with the
// outcome recorded on the logical server, the hatcher's counters and the load-balancing record.
#include <cmath>
#include <new>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "hq/rux.h"
#include "runtime/clock/clock.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_value.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

struct Launch {
  LaunchService* service;
  ServerDef* def;
  HatcherState* state;
  StatusSink* sink;
  double started;
  ChildRec* child = nullptr;    // the driver's until the table takes it
  LaunchRequest* request = nullptr;
  OptionList* lists[3] = {};
  bool startAttempted = false;
};

Status copyResource(Launch& launch, const LaunchArgs* args) {
  uint32_t length = 0;
  const char16_t* resource = args->client ? args->client->resource(&length) : nullptr;
  if (!resource) return HQ_OK;
  launch.child->resourceText = poolTextCopy(launch.state->pool, resource, length);
  launch.child->resourceLength = length;
  return launch.child->resourceText ? HQ_OK : HQ_E_NOMEM;
}

void bindPortSlots(Launch& launch) {
  ChildRec* child = launch.child;
  for (int32_t i = 0; i < launch.def->portSlotCount; ++i) {
    ServerPortSlot& slot = launch.def->portSlots[i];
    if (slot.port != child->port) continue;
    if (slot.lock) slot.lock->hqLockAcquire(1, 1);
    slot.launchedServer = child->serverUuid;
    child->portSlot = &slot;
    if (slot.lock) slot.lock->hqLockRelease();
  }
}

// From here the launched-server table owns the child: it ends through the ended-child queue, a
// stop, or the removal below.
void handToTable(Launch& launch) {
  ChildRec* child = launch.child;
  launch.state->serversLaunched.fetch_add(1);
  launch.state->serversRunning.fetch_add(1);
  launch.lists[0] = child->envList;
  launch.lists[1] = child->cmdList;
  launch.lists[2] = child->extraList;
  child->envList = child->cmdList = child->extraList = nullptr;
  bindPortSlots(launch);
  child->counted = 1;
  MapNode* node = child->tableNode;
  child->tableNode = nullptr;
  launch.state->launchedServers->hqMapUnhold(node);
}

// A launch refused after the table took the child: nothing will ever end it, so it is removed
// here (its release lowers the running count again).
void removeUnstarted(Launch& launch) {
  uint32_t childId = launch.child->childId;
  launch.child = nullptr;
  if (MapNode* node = shtcChildFind(launch.state, childId, HQ_MAP_HOLD_EX))
    launch.state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
}

Status run(Launch& launch, CallCtx* ctx, const LaunchArgs* args, uint8_t key[16]) {
  HatcherState* state = launch.state;
  Status status = launch.service->prepareChild(ctx, args, key, launch.sink, &launch.child);
  if (status != HQ_OK) {
    launch.child = nullptr;
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  if ((status = copyResource(launch, args)) != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  status = launch.service->buildRequest(ctx, launch.child, launch.sink, &launch.request);
  if (status != HQ_OK) return status;
  handToTable(launch);
  // The same gate as a Bridge request's: a refusal is logged there.
  if ((status = shtcBridgeStateGate(state)) != HQ_OK) {
    removeUnstarted(launch);
    return status;
  }
  launch.child = nullptr;
  launch.startAttempted = true;
  return launch.service->start(launch.request, launch.sink);
}

void recordOutcome(Launch& launch, Status status) {
  LogicalServerDef* logical = launch.def->logicalServer;
  if (!logical) return;
  shtcLogicalServerRecordAccess(logical, status == HQ_OK ? u"Success" : u"Failed");
}

// The launch time in whole milliseconds, cut rather than rounded.
void noticeBalancing(Launch& launch, Status status) {
  LogicalServerDef* logical = launch.def->logicalServer;
  LbServerEntries* record = launch.def->lbServer;
  if (!logical || !logical->isLoadBalanced || !(launch.def->ownKind || logical->pooled) || !record)
    return;
  if (status != HQ_OK && !launch.startAttempted)
    record->lbServerEndPendingLaunch(launch.sink, nullptr, status);
  TypedValue time{};
  time.kind = HQ_TV_DOUBLE;
  time.value.f64 = std::floor((hqTimeNow(nullptr) - launch.started) * 1000) / 1000;
  record->lbServerReportData(launch.state->sink, nullptr, &time);
}

void cleanUp(Launch& launch) {
  if (launch.child) launch.child->free(launch.child);
  for (OptionList* list : launch.lists)
    if (list) shtcOptionListDestroy(list);
  if (launch.request) launch.service->freeRequest(launch.request);
}

}  // namespace

Status shtcLaunch(LaunchService* service, const LaunchArgs* args, uint8_t key[16],
                  StatusSink* sink) {
  double started = hqTimeNow(nullptr);
  if (!args) return HQ_E_INVALID_ARG;
  ServerDef* def = service->definition();
  uint64_t ended = 1;
  def->earlyEnd.compare_exchange_strong(ended, 0);
  HatcherState* state = service->configuration()->hatcher;
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, bound.status());
    return bound.status();
  }
  CallCtx* ctx = bound.get();
  Launch launch{service, def, state, sink, started};
  Status status = run(launch, ctx, args, key);
  recordOutcome(launch, status);
  noticeBalancing(launch, status);
  cleanUp(launch);
  return status;
}

}  // namespace hq
