#include <atomic>

#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_admin.h"
#include "hq/hqruxpeb.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {

namespace {

// New work is refused while the configuration is torn down: the server is paused unless it already
// is, through the runtime's generic server administration, so that the pause is the one
// PauseServer makes (a server that is stopping cannot be paused, and the refresh then does
// nothing). It is continued after the teardown.
class RefreshPause {
 public:
  RefreshPause(HatcherState* state, CallCtx* context)
      : context_(context), admin_(shtcGenericAdmin(context)), ref_(state->compRef) {
    auto* runtime = static_cast<ServerRuntime*>(state->serverRuntime);
    wanted_ = admin_ && ref_ && runtime && runtime->serverState() != HQ_SERVER_STATE_PAUSED;
  }
  Status pause() { return wanted_ ? admin_->pauseServer(ref_, context_, 0) : HQ_OK; }
  Status resume() { return wanted_ ? admin_->continueServer(ref_, context_, 0) : HQ_OK; }

 private:
  CallCtx* context_;
  RuxServerAdminOps* admin_;
  CompRef* ref_;
  bool wanted_;
};

// Another refresh holds the gate, or one finished while this one waited: nothing to do.
bool nothingToDo(HatcherState* state, double generation) {
  Status busy = state->refreshGate->hqLockAcquire(1, 0);
  if (busy != HQ_OK) {
    if (hqLogGate(state->logger, LOG_INFO)) {
      if (hqLogGate(state->logger, LOG_TRACE)) hqSinkPostMsg(state->sink, HQ_SEV_INFO, busy);
      hqSinkPostMsg(state->sink, HQ_SEV_INFO, SHTC_E_REFRESH_508);
    }
    return true;
  }
  if (state->generation == generation) return false;
  if (hqLogGate(state->logger, LOG_INFO)) hqSinkPostMsg(state->sink, HQ_SEV_INFO, SHTC_E_REFRESH_509);
  state->refreshGate->hqLockRelease();
  return true;
}

// The ports the new configuration keeps keep their listening sockets: their clients wait in the
// backlog while the configuration is rebuilt instead of being refused. Sockets of ports it drops
// close at the end.
class CarryWindow {
 public:
  explicit CarryWindow(ListenerService* listener) : listener_(listener) {
    if (listener_) listener_->beginCarry();
  }
  ~CarryWindow() {
    if (listener_) listener_->endCarry();
  }
  CarryWindow(const CarryWindow&) = delete;
  CarryWindow& operator=(const CarryWindow&) = delete;

 private:
  ListenerService* listener_;
};

// A failed teardown or load is the refresh's failure (the component stops); a failed pause ends
// the refresh before anything changed. A failed continue is answered once the configuration is
// loaded again: it must not leave the server running without one.
Status rebuild(HatcherState* state, CallCtx* context, bool* failed) {
  CarryWindow carry(state->listener);
  RefreshPause pause(state, context);
  if (Status status = pause.pause()) return status;
  *failed = true;
  if (state->config) {
    Status status = state->config->destroy(state->config);
    if (status != HQ_OK) {
      hqSinkPostMsg(context->sink, HQ_SEV_ERROR, SHTC_E_REFRESH_506, status);
      return SHTC_E_REFRESH_506;
    }
  }
  Status continued = pause.resume();
  if (shtcConfigLoad(state, context) != HQ_OK) {
    hqSinkPostMsg(context->sink, HQ_SEV_ERROR, SHTC_E_REFRESH_507);
    return SHTC_E_REFRESH_507;
  }
  *failed = false;
  return continued;
}

}  // namespace

Status shtcRefresh(Component* component, CallCtx* context) {
  HatcherState* state = component->state;
  if (nothingToDo(state, state->generation)) return HQ_OK;
  CompRef* ref = state->compRef;
  if (ref) ref->useCount.fetch_add(1);
  uint32_t idle = 0;
  component->refresh.compare_exchange_strong(idle, 1);
  bool failed = false;
  Status status = rebuild(state, context, &failed);
  state->refreshGate->hqLockRelease();
  if (failed) {
    // A Server Hatcher without a whole configuration stops, as the operator's "bye" would.
    shtcStopOwnServerFailed(state, status);
    context->resultCode = status;
    status = context->callStatus->failCallStatus(context, status);
  }
  uint32_t running = 1;
  component->refresh.compare_exchange_strong(running, 0);
  if (ref) hqRuxDropCompRefUse(context, ref);
  return status;
}

}  // namespace hq
