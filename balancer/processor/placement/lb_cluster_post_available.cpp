// The cluster's wakes of its waiting clients (a free of capacity, the core's flush) and the entry
// that names the peer sink.
#include <string>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/placement/lb_placement.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {

// Without the cluster lock: the client that waits on "ConnAvailable" holds it exclusively for as
// long as it waits, so a post that needed it would reach that client only once its wait had run
// out. The event keeps its code, and a cluster has one waiter at a time, so the post reaches the
// waiter it is meant for.
Status LbCluster::lbClusterPostAvailableEvent(CallCtx* /*ctx*/) {
  std::u16string name = definition ? std::u16string(definition->name, definition->nameLength) : u"";
  std::u16string clusterId = id ? std::u16string(id->text(), id->units()) : u"";
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "Cluster %.*s (%s) available event is being posted by external caller.",
              static_cast<int>(name.size()), name.c_str(), clusterId.c_str());
  connAvailable->hqEventPost(LB_E_WAIT_ENDED);
  waitList.wakeAll();
  return HQ_OK;
}

void lbClusterCapacityFreed(LbCluster* cluster) {
  if (cluster->connAvailable) cluster->connAvailable->hqEventPost(0);
  cluster->waitList.freed(1);
}

Status LbCluster::setPeerSink(LbPeerEventSink* sink) {
  Status status = lock->hqLockAcquire(1, 1);
  if (status != HQ_OK) return status;
  peerSink = sink;
  lockOwner.store(nullptr);
  lock->hqLockRelease();
  return HQ_OK;
}

}  // namespace hq
