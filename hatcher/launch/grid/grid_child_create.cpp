// The grid service's prepareChild entries: who the job runs as, and the grid child record with its
// start event, its waiter, the hosts the job may run on and the grid entries.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hatcher/launch/services/obls_standard_user.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// What one prepareChild has made so far; whatever the child did not take is undone.
struct Made {
  SharedWaiter* waiter = nullptr;  // a use for the child
  HostEvent* startEvent = nullptr;
  char16_t* hostList = nullptr;
  uint64_t hostListLength = 0;
  GridChildRec* record = nullptr;

  void undo(MemPool* pool) {
    shtcWaiterDrop(waiter);
    if (startEvent) startEvent->release();
    poolRelease(pool, hostList);
    poolRelease(pool, record);
  }
};

// The waiter the child completes: the launch's own hand-over waiter (pooled and plain), else the
// caller's (multi-user).
Status takeWaiter(HatcherState* state, LaunchMode mode, const LaunchArgs* args, Made& made) {
  if (mode == LaunchMode::kMultiUser) {
    made.waiter = shtcWaiterHold(args->sharedCompletion);
    return HQ_OK;
  }
  made.waiter = shtcWaiterMake(state);
  if (made.waiter) return HQ_OK;
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
  return HQ_E_NOMEM;
}

// The start event and, for multi-user and pooled servers, the caller's host list; then the record.
Status makeParts(HatcherState* state, LaunchMode mode, const LaunchArgs* args, Made& made) {
  EventAttrs attrs{};
  made.startEvent = state->kernel->hqEventCreate(&attrs, state->sink, nullptr);
  if (!made.startEvent) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  if (mode != LaunchMode::kPlain && args->host) {
    made.hostList = poolTextCopy(state->pool, args->host, args->hostLength);
    if (!made.hostList) return HQ_E_NOMEM;
    made.hostListLength = args->hostLength;
  }
  made.record = poolNew<GridChildRec>(state->pool);
  return made.record ? HQ_OK : HQ_E_NOMEM;
}

void fillGrid(GridChildRec* child, Made& made, const LaunchUser& user) {
  child->startEvent.store(made.startEvent);
  child->startEventHeld = made.startEvent;
  child->hostList = made.hostList;
  child->hostListLength = made.hostListLength;
  child->sharedWaiter = made.waiter;
  made = Made{};
  child->free = oblsGridChildFree;
  child->releaseProcess = oblsGridReleaseProcess;
  child->terminate = oblsGridTerminate;
  child->processEnded = oblsGridChildEnded;
  child->appServerRefresh = oblsGridPublishHosts;
  child->credential = user.credential;
  child->launchUser = user.user;
  child->watched = 1;
}

// The kind's own fields. Plain servers are reached by a redirect once they connected back, as
// pooled ones: no client waits on the Connect Back to take a socket over.
void fillKind(GridChildRec* child, LaunchMode mode, const LaunchArgs* args) {
  LaunchClient* client = args->client;
  if (mode == LaunchMode::kMultiUser) {
    child->port = args->port;
    return;
  }
  child->connection = client;
  child->ownsWaiter = 1;
  if (mode != LaunchMode::kPlain) return;
  uint32_t length = 0;
  child->launchUser = client->user(&length);
  child->skipLbProcess = client->skipLbProcess();
}

Status prepare(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args, uint8_t key[16],
               ChildRec** out) {
  LaunchMode mode = service->mode();
  ServerDef* def = service->definition();
  HatcherState* state = service->configuration()->hatcher;
  LaunchClient* client = args->client;
  if (mode == LaunchMode::kMultiUser ? args->port == 0 : client == nullptr) return HQ_E_INVALID_ARG;
  bool plain = mode == LaunchMode::kPlain;
  LaunchUser user;
  Status status = oblsLaunchUser(def, ctx, client, plain, &user);
  if (status != HQ_OK) return status;
  Made made;
  if ((status = takeWaiter(state, mode, args, made)) != HQ_OK) return status;
  if ((status = makeParts(state, mode, args, made)) != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    made.undo(state->pool);
    return status;
  }
  uint32_t length = 0;
  const char16_t* second = plain ? client->secondIdentity(&length) : nullptr;
  HostEvent* waiter = made.waiter ? made.waiter->event : args->completion;
  GridChildRec* record = made.record;
  made.record = nullptr;  // shtcChildCreate frees it when it fails
  ChildRec* child = nullptr;
  status = shtcChildCreate(service, user.user, second, waiter, key, SHTC_CHILD_IN_TABLE, &child, record);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    made.undo(state->pool);
    return status;
  }
  fillGrid(record, made, user);
  fillKind(record, mode, args);
  *out = child;
  return HQ_OK;
}

}  // namespace

Status oblsGridCreateChildMultiUser(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args,
                                    uint8_t key[16], StatusSink*, ChildRec** child) {
  return prepare(service, ctx, args, key, child);
}

Status oblsGridCreateChildPooled(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args,
                                 uint8_t key[16], StatusSink*, ChildRec** child) {
  return prepare(service, ctx, args, key, child);
}

Status oblsGridCreateChild(GridLaunchService* service, CallCtx* ctx, const LaunchArgs* args,
                           uint8_t key[16], StatusSink*, ChildRec** child) {
  return prepare(service, ctx, args, key, child);
}

}  // namespace hq
