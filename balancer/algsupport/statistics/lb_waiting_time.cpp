/*
 * Adds a waiting time to a cluster's total, holding the category lock around the addition when
 * both the statistics service and the administration object are present, and returns without
 * adding anything when that lock is refused.
 */
#include "balancer/algsupport/statistics/lb_waiting_time.h"

#include <atomic>

#include "balancer/processor/lb_processor.h"
#include "hq/rux_statistics.h"
#include "runtime/frame/log.h"

namespace hq {

void lbalgAddWaitingTime(LbProcessor* processor, Logger* logger, LbCluster* cluster, double seconds) {
  static constexpr char16_t kCounters[] = u"Counters";
  constexpr uint32_t kCountersLength = 8;
  RuxStatistics* statistics = processor->statistics;
  CompRef* owner = processor->adminObject;
  const bool locking = statistics && owner;
  // The statistics service asks nothing of a call context.
  if (locking && statistics->lockCategory(owner, nullptr, kCounters, kCountersLength) != HQ_OK) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Can't update counters");
    return;
  }
  std::atomic_ref<double>(cluster->totalWaitingTime).fetch_add(seconds);
  // Tests the same flag as the lock did, so a call that took no lock releases none.
  if (locking) statistics->unlockCategory(owner, nullptr, kCounters, kCountersLength);
}

}  // namespace hq
