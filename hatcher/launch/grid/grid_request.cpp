// The grid service's buildRequest entries: the server parameters a grid server connects back
// with, its command line, the command by the client's locale, the job name of a client's server,
// and the request the start submits.
#include <new>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/logged_failure.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/grid/grid_job_name.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hatcher/launch/services/obls_process.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

HatcherState* stateOf(GridLaunchService* service) { return service->configuration()->hatcher; }

// The host the server connects back to: the first of the hatcher's names told to clients.
void hatcherHost(const HatcherState* state, const char16_t** host, uint32_t* length) {
  if (state->hostNameCount > 0) {
    *host = state->hostNames[0];
    *length = static_cast<uint32_t>(state->hostNameLengths[0]);
  } else {
    *host = state->hostName;
    *length = static_cast<uint32_t>(state->hostNameLength);
  }
}

// "delayconn" (plain servers: the client comes by redirect), then "sph", into the child's server
// parameters.
Status addParameters(GridLaunchService* service, ChildRec* child, bool delayed) {
  HatcherState* state = stateOf(service);
  if (!child->extraList && !(child->extraList = shtcOptionListCreate(service->configuration(), 0, 0)))
    return loggedFailure(state, HQ_E_NOMEM);
  Status status = HQ_OK;
  if (delayed) status = shtcOptionSet(child->extraList, u"delayconn", 9, nullptr, 0, 0, nullptr, 0);
  const char16_t* host = nullptr;
  uint32_t length = 0;
  hatcherHost(state, &host, &length);
  if (status == HQ_OK) status = shtcOptionSet(child->extraList, u"sph", 3, nullptr, 0, 0, host, length);
  return loggedFailure(state, status);
}

Status buildLine(GridLaunchService* service, ChildRec* child) {
  switch (service->mode()) {
    case LaunchMode::kMultiUser: return shtcCmdLineMultiUser(service, child);
    case LaunchMode::kPooled: return shtcCmdLinePooled(service, child);
    default: return shtcCmdLineBuildRedirected(service, child);
  }
}

// A plain server's command is the one of its client's locale when the definition has one.
ServerCommand* commandFor(GridLaunchService* service, const ChildRec* child) {
  ServerDef* def = service->definition();
  uint32_t length = 0;
  if (service->mode() == LaunchMode::kPlain && child->connection && child->connection->locale(&length))
    return shtcServerDefCommand(def, child->connection->localeIndex());
  return def->commands;
}

GridLaunchRequest* newRequest(GridLaunchService* service, const ChildRec* child) {
  MemPool* pool = service->configuration()->pool;
  void* block = pool->hqPoolAlloc(sizeof(GridLaunchRequest), HQ_POOL_ZERO);
  if (!block) return nullptr;
  auto* request = new (block) GridLaunchRequest{};
  request->childId = child->childId;
  if (!oblsCopyUser(service, request, child)) {
    pool->hqPoolFree(request);
    return nullptr;
  }
  uint32_t length = 0;
  if (service->mode() == LaunchMode::kPlain)
    request->secondIdentity = child->connection->secondIdentity(&length);
  return request;
}

// The request names what the start waits on: the start event (still the child's, until the start
// takes it over while it holds the child, so a launch that never starts leaves it to the child's
// free) and a use of the hand-over waiter.
void complete(GridLaunchRequest* request, GridChildRec* child) {
  request->jobCallback = GridJobCallback;
  request->gridSession = child->gridSession;
  request->startEvent = child->startEventHeld;
  if (child->ownsWaiter) request->handOver = shtcWaiterHold(child->sharedWaiter);
}

Status build(GridLaunchService* service, CallCtx* ctx, ChildRec* base, StatusSink* sink,
             LaunchRequest** out) {
  auto* child = static_cast<GridChildRec*>(base);
  HatcherState* state = stateOf(service);
  bool plain = service->mode() == LaunchMode::kPlain;
  Status status = addParameters(service, child, plain);
  if (status != HQ_OK) return status;
  if ((status = loggedFailure(state, buildLine(service, child))) != HQ_OK) return status;
  ServerCommand* command = commandFor(service, child);
  if (!command) return loggedFailure(state, HQ_E_INVALID_ARG);
  GridLaunchRequest* request = newRequest(service, child);
  if (!request) return loggedFailure(state, HQ_E_NOMEM);
  if (plain) status = oblsGridClientJobName(child);
  if (status == HQ_OK)
    status = oblsGridJobOptions(service, ctx, command->command, child, sink ? sink : state->sink,
                                request);
  if (status != HQ_OK) {
    service->freeRequest(request);
    return status;
  }
  complete(request, child);
  *out = request;
  return HQ_OK;
}

}  // namespace

Status oblsGridCreateParmsMultiUser(GridLaunchService* service, CallCtx* ctx, ChildRec* child,
                                    StatusSink* sink, LaunchRequest** request) {
  return build(service, ctx, child, sink, request);
}

Status oblsGridCreateParmsPooled(GridLaunchService* service, CallCtx* ctx, ChildRec* child,
                                 StatusSink* sink, LaunchRequest** request) {
  return build(service, ctx, child, sink, request);
}

Status oblsGridCreateParms(GridLaunchService* service, CallCtx* ctx, ChildRec* child,
                           StatusSink* sink, LaunchRequest** request) {
  return build(service, ctx, child, sink, request);
}

}  // namespace hq
