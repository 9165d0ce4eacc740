// The processor's state tests: they never wait. The state lock is tried shared; a busy lock counts
// as stopped, so a request that arrives while a stop holds the lock is refused at once.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class LbProcessor;

// The status that stands for a state found: LB_E_STATE_RUNNING, LB_E_STATE_2, LB_E_STATE_STOPPED,
// LB_E_STATE_STOPPING or LB_E_STATE_OTHER.
Status lbProcessorStateStatus(uint32_t state);

// 0 when the state is `expected`, else the status of the state found (LB_E_STATE_STOPPED when the
// lock is busy).
Status lbProcessorCheckState(LbProcessor* processor, uint32_t expected);

// The same check fixed to LB_STATE_RUNNING; a refusal is logged by id at ERROR on the runtime
// logger before it is returned.
Status lbProcessorCheckRunning(LbProcessor* processor);

}  // namespace hq
