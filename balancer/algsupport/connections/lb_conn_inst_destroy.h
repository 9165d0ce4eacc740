// Releasing a connection or process instance, and the connection options of its URI.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// Destroys an instance and everything it owns: the algorithm's releaseConnInst hook runs first,
// its ConnUUIDMap entry is removed, then its texts, stamps, maps, event and lock go and the block
// returns to the pool. ctx: a bound call context (frees the id); null binds one.
void lbalgConnInstDestroy(LbConnInst* instance, CallCtx* ctx);

}  // namespace hq
