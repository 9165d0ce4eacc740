// lbClusterLeave: before a cluster goes (a stop, or its replacement), its parent, or else each of
// its children, is told that this hatcher leaves: a NEWPARENT message naming no new parent. The
// notices are short-bounded, since a peer that does not answer must not hold the stop up.
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// How long one leave notice may take.
constexpr uint32_t kLeaveNoticeMs = 5000;

void tell(LbPeer* peer, CallCtx* ctx, const RuxString* message) {
  if (!peer) return;
  LbRemoteArgs args;
  args.text = message;
  args.timeoutMs = kLeaveNoticeMs;
  // A peer that does not take the notice finds the loss by its own contact.
  lbalgRemoteCall(peer, ctx, LB_CALL_SERVER_CHANGED, args, nullptr);
}

}  // namespace

Status lbClusterLeave(LbCluster* cluster, CallCtx* ctx) {
  LbProcessor* processor = cluster->processor;
  // Written on an instance of this hatcher's own, so that the message is in the form every peer
  // reads: an instance of a version-0 peer would give the old form, which the others refuse.
  LbConnInst* first = lbClusterFirstLocalInstance(cluster);
  RuxString* message = nullptr;
  Status status = first ? lbalgBuildPeerMessage(processor, ctx, first, LB_OP_NEWPARENT, nullptr, &message)
                        : LB_E_PEER_NOT_CONNECTED;
  if (status == HQ_OK && !message) status = LB_E_PEER_NOT_CONNECTED;
  if (status != HQ_OK) {
    HQ_LOG_MSG(processor->runtimeLogger, status == LB_E_PEER_NOT_CONNECTED ? LOG_WARN : LOG_ERROR, status);
    return status;
  }
  {
    LbClusterLockHold hold(cluster, true);
    if (cluster->parentPeer) {
      tell(cluster->parentPeer, ctx, message);
      cluster->parentPeer = nullptr;
    } else {
      for (int32_t i = 0; i < cluster->children.count; ++i) {
        tell(cluster->children[i], ctx, message);
        cluster->children.items[i] = nullptr;
      }
      cluster->children.free(processor->pool);
    }
  }
  lbRuxStringFree(ctx, &message);
  return HQ_OK;
}

}  // namespace hq
