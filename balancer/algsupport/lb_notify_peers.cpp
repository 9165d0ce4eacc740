// What this hatcher tells its cluster's parent peer about an instance. The parent keeps the counts
// of the whole cluster; a parent itself, or a hatcher alone in its cluster, tells nobody.
#include "balancer/algsupport/lb_notify_peers.h"

namespace hq {

Status lbalgNotifyPeers(LbCluster* cluster, LbConnInst* /*instance*/, uint32_t /*opcode*/,
                        const PeerMsgValue* /*data*/, const RuxString* /*prepared*/,
                        uint8_t /*now*/) {
  if (!cluster || !cluster->parentPeer) return HQ_OK;
  // The messages of the peer protocol are not built yet: a child cannot report to its parent.
  return HQ_E_NOT_SUPPORTED;
}

}  // namespace hq
