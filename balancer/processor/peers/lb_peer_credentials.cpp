// The credentials of a bind to a peer (the join, and the reset telling its new parent).
#include "balancer/processor/peers/lb_peer_credentials.h"

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/processor/lifecycle/lb_start_config.h"

namespace hq {

LbPeerCredentials::~LbPeerCredentials() { lbalgFreeCredentials(processor, text, length); }

Status lbPeerBuildCredentials(LbProcessor* processor, CallCtx* ctx, const LbCluster* cluster,
                              LbPeerCredentials* out) {
  if (processor->trustedPeers) {
    if (lbalgBuildCredentials(processor, ctx, nullptr, 0, &out->text, &out->length) != HQ_OK) {
      out->text = nullptr;
      out->length = 0;
    }
    return HQ_OK;
  }
  if (processor->loadMode != LB_LOAD_BY_ID) return HQ_OK;
  return lbalgBuildCredentials(processor, ctx, cluster->userId.text, uint32_t(cluster->userId.length),
                               &out->text, &out->length);
}

}  // namespace hq
