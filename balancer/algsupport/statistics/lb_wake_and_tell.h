// What a change to an instance tells the others: the timer thread is woken to look at the
// instances again, and the cluster's algorithm hears of it (when the cluster has one).
#pragma once

#include <cstdint>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/records/lb_records.h"
#include "hq/host_event.h"

namespace hq {

inline void lbWakeTimer(LbProcessor* processor) {
  if (processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
}

inline void lbTellAlgorithm(LbCluster* cluster, LbConnInst* instance, uint32_t code) {
  if (cluster->algorithm) cluster->algorithm->notify(cluster, instance, code, nullptr);
}

}  // namespace hq
