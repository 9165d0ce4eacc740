// The cluster entries the core calls to wake its waiting clients and to name the peer sink.
#include <string>

#include "balancer/model/lb_records.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {

Status LbCluster::lbClusterPostAvailableEvent(CallCtx* /*ctx*/) {
  // Shared, so the post cannot overtake a change made under the exclusive lock.
  Status status = lock->hqLockAcquire(0, 1);
  if (status != HQ_OK) return status;
  std::u16string name = definition ? std::u16string(definition->name, definition->nameLength) : u"";
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "Cluster %.*s (%s) available event is being posted by external caller.",
              static_cast<int>(name.size()), name.c_str(), id ? id->text() : u"");
  connAvailable->hqEventPost(LB_E_WAIT_ENDED);
  lock->hqLockRelease();
  return HQ_OK;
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
