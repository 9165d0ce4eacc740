// Completing a launch whose server connected back: the hand-over when a client waits for it,
// else the launcher is woken (an older server) or the server registered (version 2 and above).
#include <new>

#include "hatcher/core/connect_back/callback_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

Status nobodyWaits(HatcherState* state, ChildRec* child, ListenerConnection* connection,
                   CallCtx* ctx) {
  // A refresh since the launch: the launcher learns that the server is not known any more.
  if (!shtcChildGenerationHeld(state, child)) {
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_E_SERVER_UNKNOWN);
    shtcCallbackWake(child, SHTC_E_SERVER_UNKNOWN);
    return SHTC_E_SERVER_UNKNOWN;
  }
  Status status = HQ_OK;
  if (child->protocolMajor >= 2)
    status = shtcCallbackRegister(state, ctx, child, connection);
  else
    shtcCallbackStarted(state, ctx, child);
  state->configLock->hqLockRelease();
  return status;
}

}  // namespace

Status shtcCallbackReport(ChildRec* child, ListenerConnection* connection) {
  HatcherState* state = child->hatcher;
  BoundCallCtx bound;
  if (bound.status() != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, bound.status());
    return bound.status();
  }
  CallCtx* ctx = bound.get();
  return child->waitingConnectionId ? shtcCallbackHandOver(child, connection, ctx)
                                     : nobodyWaits(state, child, connection, ctx);
}

}  // namespace hq
