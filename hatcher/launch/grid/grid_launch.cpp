// The grid start: the job is submitted, the start waits until it runs on a host (the job callback
// or the server's own host report, whichever comes first) or ends, then publishes the host for
// the load-balancing record and, for pooled and plain servers, hands the client over.
//
// The start event is the start's own from the request on. Posters take it out of the child
// before they post; the start destroys it only once it took it out itself or it was posted, so
// a callback that comes before the start looks at the child changes nothing, and nobody posts
// a destroyed event.
#include <atomic>
#include <cstdint>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/launch_time_out.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hatcher/launch/services/obls_process.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

struct GridStart {
  GridLaunchService* service;
  GridLaunchRequest* request;
  HatcherState* state;
  ServerDef* def;
  uint32_t childId;
  HostEvent* event;  // the start's own reference to the child's start event
  // The child's user, copied while the child is held: the request's points into the child, which
  // may be freed once its job ended.
  std::u16string user{};
  bool userKnown = false;
  // When the waiting client's time is up (0: none, or no client waits), copied with the user.
  uint64_t deadline = 0;
};

const char16_t* userOf(const GridStart& s) { return s.userKnown ? s.user.c_str() : nullptr; }

GridChildRec* gridOf(MapNode* node) { return static_cast<GridChildRec*>(node->value); }

uint32_t eventNumber(const HostEvent* event) { return uint32_t(reinterpret_cast<uintptr_t>(event)); }

// Taken back out of the child (held by the caller), the event is the start's alone and goes.
void takeBack(GridStart& s, GridChildRec* child) {
  HostEvent* expected = s.event;
  if (!s.event || !child->startEvent.compare_exchange_strong(expected, nullptr)) return;
  s.event->release();
  s.event = nullptr;
}

// Whoever took the event out of the child (the job callback, the host report, the child's end
// or its free) posts it, and it goes after that. Should that post not come within the bound, the
// event is kept rather than freed under a poster.
void dropEvent(GridStart& s) {
  if (!s.event) return;
  if (MapNode* node = shtcChildFind(s.state, s.childId, HQ_MAP_HOLD_EX)) {
    takeBack(s, gridOf(node));
    s.state->launchedServers->hqMapUnhold(node);
  }
  if (!s.event) return;
  if (s.event->isPosted() ||
      hqWait(nullptr, 1, &s.event, nullptr, 1, int32_t(SHTC_LAUNCH_TIME_OUT_BOUND_MS)) == HQ_OK)
    s.event->release();
}

Status finish(GridStart& s, Status status) {
  dropEvent(s);
  return status;
}

Status submit(GridStart& s, StatusSink* sink, GridJob** job) {
  StatusSink* own = s.state->sink;
  bool linked = sink && sink != own;
  if (linked) sink->hqSinkLink(own, 0);
  Status status = s.service->grid()->gridJobSubmit(s.request->gridSession, &s.request->jobDesc,
                                                   s.request->jobCallback, s.childId, job,
                                                   sink ? sink : own);
  if (linked) sink->hqSinkLink(nullptr, 0);
  return status;
}

// The job's identifier text, NUL-terminated in the hatcher's pool; none when the grid has none.
Status jobIdText(GridStart& s, GridJob* job, StatusSink* sink, char16_t** text, uint64_t* length) {
  GridExtension* grid = s.service->grid();
  uint64_t units = 0;
  Status status = grid->gridJobIdText(job, nullptr, &units, sink);
  if (status != HQ_E_BUFFER_TOO_SMALL) return status;
  auto* buffer = static_cast<char16_t*>(
      s.state->pool->hqPoolAlloc((units + 1) * sizeof(char16_t), HQ_POOL_ZERO));
  if (!buffer) return HQ_E_NOMEM;
  if ((status = grid->gridJobIdText(job, buffer, &units, sink)) != HQ_OK) {
    s.state->pool->hqPoolFree(buffer);
    return status;
  }
  buffer[units] = u'\0';
  *text = buffer;
  *length = units;
  return HQ_OK;
}

void logSubmitted(HatcherState* state, const GridLaunchRequest* request, const ChildRec* child) {
  if (state->maskIdentities) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_GRID_345, kMaskedProcess, kMaskedUserOpen, -1);
    return;
  }
  const char16_t* id = child->processIdText ? child->processIdText : u"";
  const char16_t* user = request->user ? request->user : u"";
  int childId = int(child->childId);
  if (oblsSecondIdentityDiffers(request))
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_GRID_346, id, user, request->secondIdentity, childId);
  else
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_GRID_345, id, user, childId);
}

// The job becomes the child's process: its identifier is the child's process id text.
void storeJob(GridStart& s, GridChildRec* child, GridJob* job, char16_t* idText, uint64_t idLength) {
  std::atomic_ref<GridJob*>(child->job).store(job);
  child->processIdText = idText;
  child->processIdLength = idLength;
  if (child->pidEvent) child->pidEvent->hqEventPost(HQ_OK);
  logSubmitted(s.state, s.request, child);
}

// The child is held from before the submit until its job is stored, so its free (which closes
// the session the submit uses) cannot run meanwhile and an end the grid reports at once is taken
// up only once the job is known. A start that fails leaves nothing running.
Status submitJob(GridStart& s, StatusSink* sink) {
  MapNode* node = shtcChildFind(s.state, s.childId, HQ_MAP_HOLD_EX);
  if (!node) {
    s.event = nullptr;  // never taken over: the child's free has released it
    oblsLogLaunchFailed(s.service, nullptr);
    return HQ_E_SERVER_ENDED;
  }
  GridChildRec* child = gridOf(node);
  s.userKnown = child->userName != nullptr;
  if (s.userKnown) s.user = child->userName;
  if (child->connection) s.deadline = child->connection->deadline();
  if (child->startEventHeld == s.event) child->startEventHeld = nullptr;
  GridJob* job = nullptr;
  char16_t* idText = nullptr;
  uint64_t idLength = 0;
  Status status = submit(s, sink, &job);
  if (status == HQ_OK) status = jobIdText(s, job, sink ? sink : s.state->sink, &idText, &idLength);
  if (status == HQ_OK) storeJob(s, child, job, idText, idLength);
  else takeBack(s, child);
  s.state->launchedServers->hqMapUnhold(node);
  if (status == HQ_OK) return HQ_OK;
  if (job) s.service->grid()->gridJobEnd(job, s.state->sink);
  oblsStartFailed(s.service, s.request);
  return status;
}

// The job did not run in time, or the wait failed: the job is ended and the child leaves the
// table. Its release tells the load-balancing record that no server came. clientCut: the wait
// ended at the client's time, before the launch time-out.
Status waitFailed(GridStart& s, Status status, bool clientCut) {
  MapNode* node = shtcChildFind(s.state, s.childId, HQ_MAP_HOLD_EX);
  if (!node) return status;
  GridChildRec* child = gridOf(node);
  HQ_LOG_MSG(s.state->logger, LOG_DEBUG, status);
  if (GridJob* job = std::atomic_ref<GridJob*>(child->job).exchange(nullptr))
    s.service->grid()->gridJobEnd(job, s.state->sink);
  shtcChildTakeWaiter(child);  // the launch's caller learns the outcome from the start
  takeBack(s, child);
  child->endReason = LB_E_SERVER_UNAVAILABLE;
  s.state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  if (status != HQ_E_TIMEOUT) return status;
  Logger* logger = s.state->logger;
  int nameLength = int(s.def->nameLength);
  int idLength = int(s.def->idLength);
  if (clientCut) {
    HQ_LOG_TEXT(logger, LOG_WARN,
                "Server %.*s (%.*s) did not run on a grid host within its client's time-out; its job was ended.",
                nameLength, s.def->name, idLength, s.def->id);
    return LB_E_NO_HOST_FOR_REQUEST;
  }
  if (shtcLaunchTimeOutBounded(s.def))
    HQ_LOG_MSG(logger, LOG_WARN, SHTC_MSG_LAUNCH_BOUND, nameLength, s.def->name, idLength, s.def->id,
               SHTC_LAUNCH_TIME_OUT_BOUND_MS);
  HQ_LOG_MSG(logger, LOG_ERROR, SHTC_E_GRID_34A, nameLength, s.def->name, idLength, s.def->id);
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, SHTC_E_GRID_34A, nameLength, s.def->name, idLength, s.def->id);
  return LB_E_NO_HOST_FOR_REQUEST;
}

// Until the job runs on a host (0) or ends (its end status); a definition without a launch
// time-out waits to the hatcher's bound, and a waiting client's time left cuts either.
Status waitForHost(GridStart& s) {
  Logger* logger = s.state->logger;
  int32_t timeOut = shtcLaunchWaitMs(s.def, s.deadline);
  HQ_LOG_TEXT(logger, LOG_TRACE, "Waiting on grid start event 0x%8.8X for child id %u for up to %u ms.",
              eventNumber(s.event), s.childId, uint32_t(timeOut));
  Status status = hqWait(nullptr, 1, &s.event, nullptr, 1, timeOut);
  if (status != HQ_OK) {
    HQ_LOG_TEXT(logger, LOG_TRACE, "Waiting on grid start event 0x%8.8X for child id %u failed with 0x%8.8X.",
                eventNumber(s.event), s.childId, status);
    return waitFailed(s, status, timeOut < shtcLaunchTimeOutMs(s.def));
  }
  uint32_t code = 0;
  s.event->hqEventGetCode(&code);
  HQ_LOG_TEXT(logger, LOG_TRACE, "Waiting on grid start event 0x%8.8X for child id %u completed with code 0x%8.8X.",
              eventNumber(s.event), s.childId, code);
  if (code != HQ_OK) oblsLogLaunchFailed(s.service, userOf(s));
  return code;
}

// A server of a balanced logical server, multi-user ones too, joins the load-balancing record as
// soon as its job runs, since only now is its host known: published under the server's key for
// the record to find, then the process added.
bool joinsBalancing(const ChildRec* child) {
  const ServerDef* def = child->serverDef;
  return def->logicalServer && def->logicalServer->isLoadBalanced && !child->skipLbProcess &&
         def->lbServer;
}

// The caller gets its own copy of the host: the child may end once it is let go.
Status publish(GridStart& s, char16_t** host, uint64_t* hostLength) {
  MapNode* node = shtcChildFind(s.state, s.childId, HQ_MAP_HOLD);
  if (!node) return HQ_E_SERVER_ENDED;
  GridChildRec* child = gridOf(node);
  Status status = HQ_OK;
  if (joinsBalancing(child) && (status = oblsGridPublishHosts(child)) == HQ_OK)
    oblsJoinBalancing(s.state, child);
  if (status == HQ_OK && host) {
    *host = poolTextCopy(s.state->pool, child->executionHost, child->executionHostLength);
    if (hostLength) *hostLength = child->executionHostLength;
    if (!*host) status = HQ_E_NOMEM;
  }
  s.state->launchedServers->hqMapUnhold(node);
  return status;
}

// A pooled or plain server of an own-kind definition that did not take its client is stopped.
void stopUnreached(GridLaunchService* service, const GridLaunchRequest* request) {
  HatcherState* state = service->configuration()->hatcher;
  if (!service->definition()->ownKind) return;
  MapNode* node = shtcChildFind(state, uint32_t(request->childId), HQ_MAP_HOLD);
  if (!node) return;
  ChildRec* child = gridOf(node);
  HQ_LOG_TEXT(state->logger, LOG_DEBUG,
              "Communication with the peer requesting server %s in process %s failed.  The process will be killed.",
              child->serverName ? child->serverName : u"",
              child->processIdText ? child->processIdText : u"");
  if (child->terminate) child->terminate(child);
  state->launchedServers->hqMapUnhold(node);
}

}  // namespace

Status oblsGridLaunch(GridLaunchService* service, GridLaunchRequest* request, StatusSink* sink,
                      char16_t** host, uint64_t* hostLength) {
  GridStart s{.service = service,
              .request = request,
              .state = service->configuration()->hatcher,
              .def = service->definition(),
              .childId = uint32_t(request->childId),
              .event = request->startEvent};
  request->startEvent = nullptr;
  const GridJobDesc& desc = request->jobDesc;
  HQ_LOG_TEXT(s.state->logger, LOG_DEBUG, "Launching server %s (child id %u) in grid on hosts %.*s",
              s.def->name ? s.def->name : u"", s.childId, int(desc.hostListLength),
              desc.hostList ? desc.hostList : u"");
  if (!s.event) {
    oblsStartFailed(service, request);
    return HQ_E_INVALID_ARG;
  }
  Status status = submitJob(s, sink);
  if (status == HQ_OK) status = waitForHost(s);
  if (status == HQ_OK) status = publish(s, host, hostLength);
  return finish(s, status);
}

Status oblsGridStartMultiUser(GridLaunchService* service, GridLaunchRequest* request, StatusSink* sink) {
  return oblsGridLaunch(service, request, sink, nullptr, nullptr);
}

Status oblsGridStart(GridLaunchService* service, GridLaunchRequest* request, StatusSink* sink) {
  char16_t* host = nullptr;
  uint64_t hostLength = 0;
  Status status = oblsGridLaunch(service, request, sink, &host, &hostLength);
  if (status != HQ_OK) return status;
  status = shtcChildConnect(service, request, host, hostLength);
  poolRelease(service->configuration()->hatcher->pool, host);
  if (status != HQ_OK) stopUnreached(service, request);
  return status;
}

}  // namespace hq
