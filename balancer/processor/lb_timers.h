// The instance timers the timer thread applies, each with the instance locked: the idle stop,
// the expiry of clients sent to an instance that never arrived, and the finish of a clear. *waitMs
// is the thread's running minimum of the time until the next armed timer; each routine only
// lowers it.
#pragma once

#include <cstdint>

#include "balancer/model/lb_records.h"

namespace hq {

// "None": no timer armed.
inline constexpr uint64_t LB_WAIT_NONE = ~uint64_t{0};

void lbConnInstIdleStop(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance, uint64_t* waitMs);
void lbConnInstExpirePending(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                             uint64_t* waitMs);
void lbConnInstFinishClear(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                           uint32_t reason);
// The instance rules of one walk for one (locked) instance.
void lbConnInstApplyTimers(LbProcessor* processor, LbCluster* cluster, LbConnInst* instance,
                           uint64_t* waitMs);

// "OSENV.RUXLB_RESET_SELFTEST": "n:s", the n-th peer (1-based) every s seconds (0: 30).
struct LbSelfTest {
  bool on = false;
  int64_t target = -1;  // 0-based position in a cluster's peer list
  uint64_t periodMs = 30000;
};
// Parses the value (null: off); an invalid text is logged and leaves the test off.
LbSelfTest lbParseSelfTest(LbProcessor* processor, const char16_t* text, uint32_t length);

}  // namespace hq
