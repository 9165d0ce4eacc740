// The ended-child queue: exits reported on the launch extension's threads reach the hatcher's
// single worker, which takes the child out of the table, logs its end and frees it.
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/core/hatcher_state.h"

namespace hq {

Status shtcChildEndedPost(HatcherState* state, uint32_t childId) {
  auto* item = static_cast<uint32_t*>(state->pool->hqPoolAlloc(sizeof(uint32_t), HQ_POOL_ZERO));
  if (!item) return HQ_E_NOMEM;
  *item = childId;
  Status status = state->workQueue->queue(item, 0, 0, state->sink);
  if (status != HQ_OK) state->pool->hqPoolFree(item);
  return status;
}

// The take-out waits until a thread that still works on the child (its start) lets go, so the
// child is the worker's alone when it is freed.
Status shtcChildEndedWorker(void* context, void* item, WorkerPool*, WorkCompletion* completion) {
  auto* state = static_cast<HatcherState*>(context);
  auto* childId = static_cast<uint32_t*>(item);
  if (MapNode* node = shtcChildFind(state, *childId, HQ_MAP_HOLD_EX)) {
    auto* child = static_cast<ChildRec*>(node->value);
    if (state->launchedServers->hqMapRemove(HQ_MAP_TAKE_OUT | HQ_MAP_REMOVE_UNHOLD, node) == HQ_OK) {
      child->tableNode = nullptr;
      if (child->processEnded) child->processEnded(child);
      child->free(child);
    }
  }
  state->pool->hqPoolFree(childId);
  return completion->complete(completion);
}

}  // namespace hq
