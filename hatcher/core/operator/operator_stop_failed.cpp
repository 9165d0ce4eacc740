// The stop after a failed refresh, apart from the operator's administration table: a program that
// replaces the table (the operator fuzz target) must not take this file's definitions with it.
#include <signal.h>
#include <unistd.h>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/operator/operator_admin.h"

namespace hq {

Status shtcStopOwnServerFailed(HatcherState* state, Status failure) {
  uint32_t none = 0;
  state->stopStatus.compare_exchange_strong(none, failure);
  return ::kill(::getpid(), SIGTERM) == 0 ? HQ_OK : HQ_E_NOT_SUPPORTED;
}

}  // namespace hq
