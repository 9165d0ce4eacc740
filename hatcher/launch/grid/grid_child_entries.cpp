// The entries of a grid child: its end as the grid tells it, the release and stop of its job,
// the publication of its host and its free.
#include <atomic>

#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

GridChildRec* gridOf(ChildRec* child) { return static_cast<GridChildRec*>(child); }

// The job is taken out of the child by whoever ends it (a stop, a start whose wait failed, the
// release), so it is ended once.
GridJob* takeJob(GridChildRec* child) { return std::atomic_ref<GridJob*>(child->job).exchange(nullptr); }

// The grid hears of release and stop details only when they would be logged.
StatusSink* quietSink(const HatcherState* state) {
  return hqLogGate(state->logger, LOG_TRACE) ? state->sink : nullptr;
}

// The end status the start and the waiter are posted with: never 0, which would read as a server
// that runs.
Status endStatus(HatcherState* state, GridChildRec* child, Status* asked) {
  *asked = HQ_OK;
  if (!child->gridSession) return HQ_E_SERVER_ENDED;
  GridExtension* grid = state->gridExtension;
  GridJobStatus job{};
  *asked = grid->gridJobStatus(child->gridSession, child->processIdText, child->processIdLength, &job,
                               state->sink);
  if (*asked != HQ_OK) return HQ_E_SERVER_ENDED;
  if (job.exitStatus != 0) shtcChildExitLog(state, child, uint32_t(job.exitStatus));
  Status end = job.state == HQ_GRID_JOB_ENDED || !child->endReason ? HQ_E_SERVER_ENDED : child->endReason;
  grid->gridJobStatusFree(&job, state->sink);
  return end;
}

void logEnded(HatcherState* state, const ChildRec* child) {
  int childId = int(child->childId);
  const char16_t* id = child->processIdText ? child->processIdText : u"";
  const char16_t* user = child->userName ? child->userName : u"";
  if (state->maskIdentities)
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_GRID_347, kMaskedProcess, kMaskedUser, -1);
  else if (uint64_t pid = child->reportedPid.load())
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_GRID_348, pid, id, user, childId);
  else
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_GRID_347, id, user, childId);
}

// The free's start event: the child's own while no start took it (destroyed here), else the
// start's, which waits on it and is woken here when nobody posted it yet.
void dropStartEvent(GridChildRec* child) {
  HostEvent* event = child->startEvent.exchange(nullptr);
  HostEvent* own = child->startEventHeld;
  child->startEventHeld = nullptr;
  if (event && event != own) event->hqEventPost(HQ_E_SERVER_ENDED);
  if (own) own->release();
}

}  // namespace

Status oblsGridChildEnded(ChildRec* base) {
  GridChildRec* child = gridOf(base);
  HatcherState* state = child->hatcher;
  Status asked = HQ_OK;
  Status end = endStatus(state, child, &asked);
  if (HostEvent* start = child->startEvent.exchange(nullptr)) start->hqEventPost(end);
  if (HostEvent* waiter = shtcChildTakeWaiter(child)) waiter->hqEventPost(end);
  logEnded(state, child);
  return asked;
}

Status oblsGridReleaseProcess(ChildRec* base) {
  GridChildRec* child = gridOf(base);
  HatcherState* state = child->hatcher;
  if (!child->gridSession) return HQ_OK;
  StatusSink* sink = quietSink(state);
  if (GridJob* job = takeJob(child)) state->gridExtension->gridJobEnd(job, sink);
  state->gridExtension->gridSessionClose(child->gridSession, 0);
  child->gridSession = nullptr;
  return HQ_OK;
}

// The session stays until the child's free: a start may still be submitting on it.
Status oblsGridTerminate(ChildRec* base) {
  GridChildRec* child = gridOf(base);
  HatcherState* state = child->hatcher;
  if (!child->gridSession) return HQ_OK;
  if (GridJob* job = takeJob(child)) state->gridExtension->gridJobEnd(job, quietSink(state));
  Status status = shtcChildEndedPost(state, child->childId);
  if (status != HQ_OK) HQ_LOG_MSG(state->logger, LOG_WARN, status);
  return HQ_OK;
}

namespace {

// The host under the server's key text, for the load-balancing record to find.
Status publishHost(ChildRec* child, const char16_t* host, uint64_t hostLength) {
  char16_t key[kGuidTextLength];
  hqGuidToText16(reinterpret_cast<const Guid*>(child->serverUuid), key);
  return child->hatcher->kernel->hqNamedValueSet(key, uint32_t(kGuidTextLength), 1, HQ_NV_TEXT, host,
                                                 hostLength * sizeof(char16_t), 0, 0);
}

// A job that never ran left no host: the node it was submitted for stands in, so that the end of
// its pending launch lets go of what that node counted for it (the process it was to start). What
// the end does not take is removed with the child.
bool publishSubmittedHost(GridChildRec* child) {
  if (std::atomic_ref<char16_t*>(child->executionHost).load() || !child->hostList) return false;
  return publishHost(child, child->hostList, child->hostListLength) == HQ_OK;
}

}  // namespace

// The execution host, published when the process is added. Nothing is published before the host
// is known.
Status oblsGridPublishHosts(ChildRec* child) {
  const char16_t* host = std::atomic_ref<char16_t*>(child->executionHost).load();
  if (!host) return HQ_OK;
  return publishHost(child, host, child->executionHostLength);
}

// The client's user names the worker's log lines while the child is freed, and only then.
Status oblsGridChildFree(ChildRec* base) {
  GridChildRec* child = gridOf(base);
  HatcherState* state = child->hatcher;
  LoggerService* loggers = state->kernel->loggerService();
  DiagContext* diag = child->userName && loggers ? loggers->hqDiagContext(1) : nullptr;
  if (diag) diag->hqDiagSet(u"Client.UserName", 15, child->userName, 0);
  oblsGridReleaseProcess(child);
  dropStartEvent(child);
  char16_t key[kGuidTextLength];
  hqGuidToText16(reinterpret_cast<const Guid*>(child->serverUuid), key);
  const bool published = publishSubmittedHost(child);
  MemPool* pool = state->pool;
  poolRelease(pool, child->hostList);
  poolRelease(pool, child->jobName);
  if (child->gridInfoHeld) state->gridExtension->gridInfoFree(&child->gridInfo, 0);
  child->gridInfoHeld = 0;
  Status status = shtcChildFree(child);
  if (published) state->kernel->hqNamedValueRemove(key, uint32_t(kGuidTextLength));
  if (diag) diag->hqDiagSet(u"Client.UserName", 15, nullptr, 0);
  return status;
}

}  // namespace hq
