// A failure of the hatcher's own work is logged as an error record on its way back to the caller.
#pragma once

#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {

inline Status loggedFailure(HatcherState* state, Status status) {
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
  return status;
}

}  // namespace hq
