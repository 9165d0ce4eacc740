// The class's StartServer: a server started for a definition of the current configuration, and
// waited for until it connected back. The configuration lock stays shared for the whole start,
// so the definition stays valid; the wait is bounded by the definition's launch time-out, so a
// server that hangs before it connects back holds a refresh off for that long only.
#include "hatcher/core/launching/start_server.h"

#include "hatcher/class/component.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/call_failure.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/launching/launch_wait.h"
#include "hatcher/launch/children/child_texts.h"
#include "hq/rux.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// A time-out names the server; the other statuses a launch fails with carry no arguments.
void postFailure(StatusSink* sink, const ServerDef* def, const char16_t* id, Status status) {
  if (status == SHTC_E_LAUNCH_TIMEOUT)
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status, int(def->nameLength), def->name, id);
  else
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
}

// The configuration lock is held shared. A launch that failed after it made the server's record
// leaves neither the record nor a process behind.
Status startAndWait(HatcherState* state, ServerDef* def, StatusSink* sink) {
  ShtcLaunchWait wait{0, -1, def->id ? def->id : u""};
  uint8_t key[16] = {};
  Status status = shtcLaunchAndWait(state, def, &wait, key, sink);
  if (status == HQ_OK || wait.stage == ShtcLaunchStage::kNotLaunched) return status;
  if (wait.endCode) {
    const char16_t* user = def->launchUser ? shtcShownUser(state, def->launchUser) : u"";
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_LAUNCH_FAILED, def->name ? def->name : u"", user);
    return wait.endCode;
  }
  postFailure(sink, def, wait.id, status);
  if (wait.stage == ShtcLaunchStage::kLaunchFailed) shtcLaunchedServerDrop(state, key);
  return status;
}

}  // namespace

Status shtcStartServer(Component* component, CallCtx* ctx, ShtcStartRequest* request) {
  if (!request || !request->def) return shtcFailCall(ctx, HQ_E_INVALID_ARG);
  HatcherState* state = component->state;
  StatusSink* sink = ctx->sink ? ctx->sink : state ? state->sink : nullptr;
  bool locked = state && state->configLock->hqLockAcquire(0, 0) == HQ_OK;
  Status status = HQ_OK;
  if (!locked || !state->config || request->generation != state->generation.load()) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_E_CONFIG_BUSY);
    status = SHTC_E_CONFIG_BUSY;
  } else {
    status = startAndWait(state, request->def, sink);
  }
  if (locked) state->configLock->hqLockRelease();
  return status == HQ_OK ? HQ_OK : shtcFailCall(ctx, status);
}

}  // namespace hq
