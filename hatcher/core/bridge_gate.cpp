/*
 * Turns the host server's state into a status: HQ_OK lets the work through, and a refusal is
 * logged at two levels before the caller gets it.
 */
#include "hatcher/core/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

Status gateStatus(ServerRuntime* runtime) {
  if (!runtime) return SHTC_E_NOT_ACCEPTING_WORK;
  switch (runtime->serverState()) {
    case HQ_SERVER_STATE_PAUSED: return SHTC_E_REFUSED_STATE4;
    case HQ_SERVER_STATE_PAUSING: return SHTC_E_REFUSED_STATE6;
    case HQ_SERVER_STATE_STOPPING: return SHTC_E_NOT_ACCEPTING_WORK;
    // Any state not named above, even an unfamiliar one, counts as taking work.
    default: return HQ_OK;
  }
}

}  // namespace

Status shtcBridgeStateGate(HatcherState* state) {
  Status status = gateStatus(static_cast<ServerRuntime*>(state->serverRuntime));
  if (status == HQ_OK) return HQ_OK;
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
  HQ_LOG_MSG(state->logger, LOG_INFO, status);
  return status;
}

}  // namespace hq
