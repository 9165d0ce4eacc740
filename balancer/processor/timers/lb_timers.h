// The instance timers the timer thread applies, each with the instance locked: the idle stop,
// the expiry of clients sent to an instance that never arrived, and the finish of a clear. *waitMs
// is the thread's running minimum of the time until the next armed timer; each routine only
// lowers it. A stop the rules decide is not made under the instance lock, since the core's stop
// may call back into the model: the routines answer true, the instance is then in state
// stopping, and the caller calls lbalgShutdownConnection once it has released the lock.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

class HostKernel;

// "None": no timer armed.
inline constexpr uint64_t LB_WAIT_NONE = ~uint64_t{0};

bool lbConnInstIdleStop(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint64_t* waitMs);
void lbConnInstExpirePending(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                             uint64_t* waitMs);
void lbConnInstFinishClear(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                           uint32_t reason);
// The instance rules of one walk for one (locked) instance.
bool lbConnInstApplyTimers(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                           uint64_t* waitMs);

// "OSENV.RUXLB_RESET_SELFTEST": "n:s", the n-th peer (1-based) every s seconds (0: 30).
struct LbSelfTest {
  bool on = false;
  int64_t target = -1;  // 0-based position in a cluster's peer list
  uint64_t periodMs = 30000;
};
// Parses the value, a text terminated at length (null: off); an invalid text is logged and
// leaves the test off.
LbSelfTest lbParseSelfTest(LbProcessor* processor, const char16_t* text, uint32_t length);
// Reads the value from the kernel and parses it: HQ_E_NOMEM when its buffer cannot be had.
Status lbReadSelfTest(LbProcessor* processor, HostKernel* kernel, LbSelfTest* out);

// One walk of the timer thread over the clusters, under the refresh lock held shared: the
// instance rules of each cluster's local instances, the contact of due peers, the self test,
// whose next time (*nextResetMs, shared by all clusters) it moves and whose reset it queues, and
// the health check of a cluster that asked for one. Returns the time until the
// nearest armed timer, LB_WAIT_NONE when none is.
uint64_t lbTimerWalk(LbProcessor* processor, const LbSelfTest& selfTest, uint64_t* nextResetMs);

}  // namespace hq
