// The host's begin-stop: the load-balancing processor lets its waiting clients go while the
// remote-call connections that carry their answers are still open.
#include "balancer/processor/lb_processor.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/host_lock.h"

namespace hq {

void shtcCbBeginStop(HatcherCallbacks* block, StatusSink* sink) {
  HatcherState* state = block->state;
  // Held shared: a refresh freeing the configuration at the same time waits, and its own begin-stop
  // finds the processor stopping.
  state->configLock->hqLockAcquire(0, 1);
  if (state->config && state->config->processor) state->config->processor->lbProcessorBeginStop(sink);
  state->configLock->hqLockRelease();
}

}  // namespace hq
