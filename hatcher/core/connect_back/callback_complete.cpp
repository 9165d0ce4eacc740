// What every completed start shares: the launcher woken once, "Success" recorded and the
// ServerStart event fired once.
#include <cstring>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/hatcher_event_firers.h"
#include "hq/hqequ.h"

namespace hq {

// While identities are masked, each id shows as -1, so messages built from this don't tell
// children apart.
int32_t shtcCallbackShownId(const HatcherState* state, uint32_t childId) {
  return state->maskIdentities ? -1 : int32_t(childId);
}

// True only when a waiter was there and got the status; a start nobody waits for gives false.
bool shtcCallbackWake(ChildRec* child, Status status) {
  HostEvent* waiter = shtcChildTakeWaiter(child);
  if (!waiter) return false;
  waiter->hqEventPost(status);
  return true;
}

// The child counts as started even if no event can be fired. The sent mark is set only on HQ_OK,
// so a failed firing can be tried again by a later call.
void shtcCallbackFireStart(HatcherState* state, CallCtx* ctx, ChildRec* child) {
  child->started = 1;
  const ShtcEventFirers* firers = shtcEventFirers();
  if (!firers || !firers->serverStart || !state->compRef || child->startEventSent) return;
  RuxUuid id;
  std::memcpy(id.bytes, child->serverUuid, sizeof id.bytes);
  if (firers->serverStart(state->compRef, ctx, id) == HQ_OK) child->startEventSent = 1;
}

void shtcCallbackStarted(HatcherState* state, CallCtx* ctx, ChildRec* child) {
  shtcCallbackFireStart(state, ctx, child);
  LogicalServerDef* logical = child->serverDef ? child->serverDef->logicalServer : nullptr;
  // The wake stands first in the condition so that the launcher is woken even without a logical
  // server; "Success" needs both.
  if (shtcCallbackWake(child, HQ_OK) && logical) shtcLogicalServerRecordAccess(logical, u"Success");
  if (child->startSignal) child->startSignal->post(HQ_OK);
}

}  // namespace hq
