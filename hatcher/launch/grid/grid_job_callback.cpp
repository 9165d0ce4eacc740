// hqegrid's job callback, on a thread of the extension: a job that runs tells its host and wakes
// its start; a job that ended queues its child's end for the hatcher's worker.
#include <atomic>

#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"

namespace hq {
namespace {

HatcherState* publishedState() {
  HatcherState* state = nullptr;
  uint64_t size = sizeof state;
  Status status = hqKernel->hqNamedValueGet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, HQ_NV_POINTER,
                                            &state, &size);
  return status == HQ_OK ? state : nullptr;
}

// The first host known is kept (the job's or the one the server reported at its Connect Back),
// and whoever takes the start event posts it. The start keeps its own reference to the event, so
// the child need not be waited for while the start still holds it: one lookup, held, is enough,
// and a child that is not found has left the table for good.
void running(HatcherState* state, uint32_t event, const GridJobEvent* detail) {
  MapNode* node = shtcChildFind(state, detail->childId, HQ_MAP_HOLD);
  if (!node) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG, "GridJobCallback child %u not available, giving up...",
                detail->childId);
    return;
  }
  auto* child = static_cast<GridChildRec*>(node->value);
  std::atomic_ref<char16_t*> host(child->executionHost);
  if (host.load()) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG, "GridJobCallback ignoring event %u for child %u", event,
                detail->childId);
  } else if (char16_t* copy = poolTextCopy(state->pool, detail->host, detail->hostLength)) {
    char16_t* none = nullptr;
    if (host.compare_exchange_strong(none, copy)) {
      child->executionHostLength = detail->hostLength;
      if (HostEvent* start = child->startEvent.exchange(nullptr)) start->hqEventPost(HQ_OK);
    } else {
      poolRelease(state->pool, copy);
    }
  } else {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
  }
  state->launchedServers->hqMapUnhold(node);
}

}  // namespace

void GridJobCallback(uint32_t event, GridJobEvent* detail) {
  HatcherState* state = publishedState();
  if (!state || !detail) return;
  HQ_LOG_TEXT(state->logger, LOG_DEBUG, "GridJobCallback processing event %u for child %u", event,
              detail->childId);
  if (event == HQ_GRID_EVENT_RUNNING) {
    running(state, event, detail);
  } else if (event == HQ_GRID_EVENT_ENDED) {
    Status status = shtcChildEndedPost(state, detail->childId);
    if (status != HQ_OK) HQ_LOG_MSG(state->logger, LOG_WARN, status);
  }
}

}  // namespace hq
