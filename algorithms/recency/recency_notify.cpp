// What the recency algorithms do with the cluster's events: the list is built at the cluster's
// start and follows each assignment; a freed instance wakes the waiting clients; an instance
// whose clients reach its server's recycle limit is abandoned; a server's launch time adds to the
// clients' waiting time.
#include <atomic>

#include "algorithms/frame/lb_launch_time.h"
#include "algorithms/recency/recency_algorithm.h"
#include "algorithms/recency/recency_list.h"
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/placement/lb_placement.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

void lowerIfPositive(int32_t& count) {
  if (count > 0) --count;
}

// The process instance left its parent's count when it was abandoned; the parent's machine and
// the parent's own parent follow. The caller holds the parent's and the instance's locks.
void lowerParentCounts(LbProcessor* processor, LbConnInst* parent) {
  lowerIfPositive(parent->currentClients);
  if (parent->abandoned.get() != 0) return;
  if (LbMachine* machine = lbInstanceMachine(parent)) {
    if (machine->lock->hqLockAcquire(1, 1) == HQ_OK) {
      lowerIfPositive(machine->currentClients);
      HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s current count lowered to %u",
                  int(machine->name.length), machine->name.text, uint32_t(machine->currentClients));
      machine->lock->hqLockRelease();
    }
  }
  // Its lock comes before the parent's, so the count is lowered without it, never below 0.
  if (LbConnInst* grandparent = parent->parent) {
    std::atomic_ref<int32_t> count(grandparent->currentClients);
    int32_t seen = count.load();
    while (seen > 0 && !count.compare_exchange_weak(seen, seen - 1)) {
    }
  }
}

// The instance that reached its server's recycle limit is to be cleared by the timer thread.
// Only the first report past the limit abandons it, so a count is never lowered twice.
Status recycleAtLimit(const RecencyAlgorithm* algorithm, LbConnInst* instance) {
  if (!instance || !instance->endpoint || !instance->endpoint->server) return HQ_E_INVALID_ARG;
  const auto* server = static_cast<const RecencyServer*>(instance->endpoint->server);
  const int32_t limit = server->recycleActivationLimit;
  if (limit <= 0 || instance->totalClients < limit) return HQ_OK;
  LbProcessor* processor = algorithm->processor;
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  const bool abandoned = instance->abandoned.swap(0, 1);
  if (abandoned) {
    instance->state = LB_INST_TO_CLEAR;
    if (instance->parent) lowerParentCounts(processor, instance->parent);
  }
  lbalgConnInstUnlock(instance, 1);
  if (!abandoned) return HQ_OK;
  if (processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
  const LbText& host = instance->peer->machine->name;
  HQ_LOG_TEXT(algorithm->logger, LOG_DEBUG, "Connection %.*s:%u abandoned due to passing recycle activation limit.",
              int(host.length), host.text, instance->endpoint->port);
  return HQ_OK;
}

}  // namespace

Status RecencyAlgorithm::notify(LbCluster* cluster, LbConnInst* instance, uint32_t code, const void* data) {
  if (code == LB_OP_CLIENTADDED) return recycleAtLimit(this, instance);
  if (!cluster) return HQ_OK;
  auto* recency = static_cast<RecencyCluster*>(cluster);
  switch (code) {
    case LB_OP_CLUSTERSTART:
      return recencyBuildList(recency);
    case LB_OP_CLIENTASSIGNED:
      return recencyMove(recency, instance, mostRecent);
    case LB_OP_CLIENTREMOVED:
    case LB_OP_CLEAR:
    case LB_OP_STARTED:
    case LB_OP_STATUS:
    case LB_OP_NEWPARENT:
      lbClusterCapacityFreed(cluster);
      return HQ_OK;
    case LB_OP_SERVERDATA:
      return lbalgAddLaunchTime(processor, logger, cluster, data);
    default:
      return HQ_OK;
  }
}

}  // namespace hq
