// A server process is about to stop: its instance is cleared at once, so no client is sent to it
// meanwhile. An abandoned process (one whose instance was cleared before) and the processes of a
// cluster whose servers are their own peers keep their counts.
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/connections/lb_uuid_map.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/model/reports/lb_server_process.h"
#include "balancer/processor/counters/lb_counters.h"
#include "runtime/frame/log.h"

namespace hq {

Status LbServer::lbServerPendingStop(StatusSink*, const uint8_t key[16], ServerDef*) {
  if (!lbServerBridgeInstance(this) || !key) return HQ_E_INVALID_ARG;
  if (Status status = lbServerRunningCheck(this)) return status;
  MapNode* node = lbUuidMapFind(processor, key);
  if (!node) return HQ_OK;
  LbConnInst* instance = lbUuidMapInstance(processor, this, node);
  lbUuidMapUnhold(processor, node);
  if (!instance) return HQ_OK;

  Logger* logger = processor->runtimeLogger;
  if (instance->abandoned.get() != 0) {
    HQ_LOG_TEXT(logger, LOG_DEBUG,
                "Load balancing is ignoring pending stop update for instance %.*s as it has already been marked abandoned.",
                int(instance->id ? instance->id->units() : 0), instance->id ? instance->id->text() : u"");
    return HQ_OK;
  }
  if (cluster->peerObject != LB_PEER_OBJECT_HATCHER) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Load balancing is ignoring pending stop update for this server peer");
    return HQ_OK;
  }
  if (Status status = lbalgConnInstLock(instance, 1, 1, 1)) return status;
  lbConnInstClear(processor, cluster, instance, 0);
  return lbalgConnInstUnlock(instance, 1);
}

}  // namespace hq
