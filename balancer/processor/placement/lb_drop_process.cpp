// The end of a launched process's record after its launch result: its process instance leaves its
// parent and the running servers, and a Bridge instance left without processes is free again.
#include <cstring>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hq/host_map.h"
#include "runtime/guid/guid_text.h"

namespace hq {

Status lbConnInstDropProcess(LbConnInst* parent, LbConnInst* process) {
  Guid guid;
  static_assert(sizeof guid == sizeof process->uuid);
  std::memcpy(&guid, process->uuid, sizeof guid);
  char16_t key[kGuidTextLength];
  if (Status status = hqGuidToText16(&guid, key)) return status;
  LbCluster* cluster = parent->endpoint->server->cluster;
  // Read before the removal, which destroys the process instance.
  const bool local = process->peer && process->peer->isLocal;

  if (Status status = lbalgConnInstLock(parent, 1, 1, 1)) return status;
  HostMap* processes = parent->processInstances;
  MapNode* node = processes ? processes->hqMapFind(HQ_MAP_HOLD, key, uint32_t(sizeof key)) : nullptr;
  if (node) {
    processes->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
    lbCellLower(cluster->runningServers);
    if (local) lbCellLower(cluster->runningServersLocal);
  }
  if (parent->endpoint->kind != LB_ENDPOINT_MULTIBRIDGE && parent->processCount.get() == 0)
    parent->state = LB_INST_IDLE;
  lbalgConnInstUnlock(parent, 1);
  return HQ_OK;
}

}  // namespace hq
