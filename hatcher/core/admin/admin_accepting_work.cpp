// Whether the Server Hatcher takes new work, read from the hosting server's state word: what the
// Bridge and the launch driver ask before they serve a client.
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"

namespace hq {

Status shtcCheckAcceptingWork(HatcherState* state) {
  auto* runtime = static_cast<ServerRuntime*>(state->serverRuntime);
  if (!runtime) return SHTC_E_NOT_ACCEPTING_WORK;
  switch (runtime->serverState()) {
    case HQ_SERVER_STATE_PAUSED: return SHTC_E_REFUSED_STATE4;
    case HQ_SERVER_STATE_PAUSING: return SHTC_E_REFUSED_STATE6;
    case HQ_SERVER_STATE_STOPPING: return SHTC_E_NOT_ACCEPTING_WORK;
    default: return HQ_OK;
  }
}

}  // namespace hq
