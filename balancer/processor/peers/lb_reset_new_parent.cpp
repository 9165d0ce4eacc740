// lbClusterSendNewParent: every child is told who its parent is now (opcode 14) and let go.
#include <vector>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/peers/lb_reset_names.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"

namespace hq {

Status lbClusterSendNewParent(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                              LbPeer* newParent, const RuxString* prepared) {
  RuxString* built = nullptr;
  if (!prepared) {
    LbConnInst* first =
        cluster->instances ? static_cast<LbConnInst*>(cluster->instances->value) : nullptr;
    PeerMsgValue value;
    value.kind = LB_VALUE_TEXT;
    if (newParent && newParent->name) {
      value.text = newParent->name->text();
      value.textLength = newParent->name->units();
    }
    Status status = lbalgBuildPeerMessage(processor, ctx, first, LB_OP_NEWPARENT,
                                          newParent ? &value : nullptr, &built);
    if (status != HQ_OK) return status;
    prepared = built;
  }
  // Each child is visited once: one whose disconnect cannot take it out of `children` stays
  // there instead of being asked again and again.
  std::vector<LbPeer*> children(cluster->children.begin(), cluster->children.end());
  Status status = HQ_OK;
  LbRemoteArgs args;
  args.text = prepared;
  for (LbPeer* child : children) {
    status = lbalgRemoteCall(child, ctx, LB_CALL_SERVER_CHANGED, args, nullptr);
    if (status != HQ_OK) {
      HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, LB_MSG_PEER_CONTACT_LOST,
                 lbLogPeerName(child).text);
    }
    lbPeerDisconnect(child, nullptr);
  }
  if (built) ctx->ctxOps->freeString(ctx, 1, built);
  return status;
}

}  // namespace hq
