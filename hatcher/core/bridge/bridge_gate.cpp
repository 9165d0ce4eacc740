/*
 * Stops Bridge entries while the hatcher is not accepting work, before they take the configuration
 * lock.
 */
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {

Status shtcBridgeStateGate(HatcherState* state) {
  Status status = shtcCheckAcceptingWork(state);
  if (status == HQ_OK) return HQ_OK;
  // Logged here because callers return this status without calling the refusal helpers.
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
  HQ_LOG_MSG(state->logger, LOG_INFO, status);
  return status;
}

}  // namespace hq
