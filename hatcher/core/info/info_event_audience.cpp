/*
 * Answers questions about one launched server by looking it up in the launched-server table under
 * a hold. The hold is kept while the server's record is judged, and each successful find is paired
 * with one unhold.
 */
#include "hatcher/core/info/info_event_audience.h"

#include "hatcher/class/component.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/info/info_permission.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/host_map.h"

namespace hq {
namespace {

MapNode* findHeld(HatcherState* state, const RuxUuid& server) {
  // The key is the UUID's 16 raw bytes, with its length given in bytes despite the character
  // pointer type.
  return state->launchedServers->hqMapFind(
      HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(server.bytes), sizeof server.bytes);
}

}  // namespace

bool shtcInfoShowsLaunched(Component* component, CallCtx* ctx, const RuxUuid& server) {
  HatcherState* state = component->state;
  MapNode* node = findHeld(state, server);
  if (!node) return false;
  const auto* child = static_cast<const ChildRec*>(node->value);
  InfoCall call(component, ctx);
  bool granted = false;
  if (state->configLock->hqLockAcquire(0, 0) == HQ_OK) {
    if (shtcInfoMayListLaunched(call, child, &granted) != HQ_OK) granted = false;
    // Taken directly and not through holdConfig, so the InfoCall destructor will not release it.
    state->configLock->hqLockRelease();
  } else {
    granted = call.administrator();  // a refresh holds the definitions the rule reads
  }
  state->launchedServers->hqMapUnhold(node);
  return granted;
}

bool shtcInfoLaunchedKnown(HatcherState* state, const RuxUuid& server) {
  MapNode* node = findHeld(state, server);
  if (node) state->launchedServers->hqMapUnhold(node);
  return node != nullptr;
}

}  // namespace hq
