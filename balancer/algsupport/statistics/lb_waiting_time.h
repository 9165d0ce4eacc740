// The cluster's TotalWaitingTime, which placements (each attempt's time) and the servers' launch
// reports add to.
#pragma once

#include "balancer/model/records/lb_records.h"

namespace hq {

class Logger;

// Adds `seconds` under the "Counters" category lock of the processor's administration object, so
// that a reader of the category sees it whole; a lock that cannot be taken leaves the figure as it
// was ("Can't update counters" at DEBUG on `logger`). Without a statistics service nothing reads
// the figure through the runtime, and it is added without that lock. The sum itself stays an
// atomic add: the processor's own readers do not take the runtime's lock.
void lbalgAddWaitingTime(LbProcessor* processor, Logger* logger, LbCluster* cluster, double seconds);

}  // namespace hq
