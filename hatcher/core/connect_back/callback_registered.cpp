// The end of a version-2 server's registration, on whichever thread it came (a listener entry
// for the welcome, the runtime's for SetActivity): what a completed start does, or what a
// server that ended with its client does.
#include <new>

#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/activity/launched_registration.h"
#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqequ.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// SetActivity's end, on whichever thread it came: the registration ends, and the child's hold
// with it.
class PendingRegistration final : public LaunchedRegistrationDone {
 public:
  PendingRegistration(HatcherState* state, MapNode* held) : state_(state), held_(held) {}

  void registrationDone(Status status) override {
    shtcCallbackRegistered(state_, static_cast<ChildRec*>(held_->value), status);
    state_->launchedServers->hqMapUnhold(held_);
    delete this;
  }

 private:
  HatcherState* state_;
  MapNode* held_;
};

}  // namespace

Status shtcCallbackRegistered(HatcherState* state, ChildRec* child, Status status) {
  if (child->startSignal) child->startSignal->post(status);
  if (status != HQ_OK && !(status == HQ_E_CLOSED && child->tookClient)) return status;
  if (status == HQ_OK)
    HQ_LOG_TEXT(state->logger, LOG_TRACE, "Child %d is registered.",
                shtcCallbackShownId(state, child->childId));
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) HQ_LOG_MSG(state->logger, LOG_ERROR, bound.status());
  if (status == HQ_E_CLOSED) child->connectionDone = 1;
  bool woken = status == HQ_OK && shtcCallbackWake(child, HQ_OK);
  if (woken && shtcChildGenerationHeld(state, child)) {
    LogicalServerDef* logical = child->serverDef ? child->serverDef->logicalServer : nullptr;
    if (logical) shtcLogicalServerRecordAccess(logical, u"Success");
    state->configLock->hqLockRelease();
  }
  if (bound.status() == HQ_OK) shtcCallbackFireStart(state, bound.get(), child);
  return HQ_OK;
}

LaunchedRegistrationDone* shtcCallbackRegistrationDone(HatcherState* state, MapNode* held) {
  return new (std::nothrow) PendingRegistration(state, held);
}

}  // namespace hq
