// The host-name update (opcode 18): a hatcher known to its peers by another name than its own
// tells them the name it had, so that they find its instances under the new one.
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/peers/lb_negotiation.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The update about the cluster's first local instance, into *out.
Status buildUpdate(LbProcessor* processor, CallCtx* ctx, const LbCluster* cluster, RuxString** out) {
  // The message is written on an instance, so a cluster with no local one yields HQ_E_INVALID_ARG,
  // which is returned without a log line and leaves *out untouched.
  LbConnInst* instance = lbClusterFirstLocalInstance(cluster);
  if (!instance) return HQ_E_INVALID_ARG;
  PeerMsgValue oldHost;
  oldHost.kind = LB_VALUE_TEXT;
  // Borrowed from the processor, not copied: localAlias must stay unchanged until the message is
  // built.
  oldHost.text = processor->localAlias.text;
  oldHost.textLength = static_cast<uint32_t>(processor->localAlias.length);
  Status status = lbalgBuildPeerMessage(processor, ctx, instance, LB_OP_HOSTNAMEUPDATE, &oldHost, out);
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
  return status;
}

}  // namespace

// An alias alone is not enough, nor is a known name without one, since localAlias is the text the
// update carries: dnsNameSet == 1 with an empty localAlias gives false.
bool lbHostAliasInUse(const LbProcessor* processor) {
  const bool known = processor->dnsMatch.length || processor->dnsNameSet == 1 || processor->hostKnownBy.length;
  return known && processor->localAlias.length;
}

// Calls the peer on the calling thread and returns that call's status. A message that cannot be
// built returns early, before the peer is contacted or disconnected.
Status lbSendHostNameUpdateNow(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                               LbPeer* peer) {
  RuxString* message = nullptr;
  if (Status status = buildUpdate(processor, ctx, cluster, &message)) return status;
  LbRemoteArgs args;
  args.text = message;
  Status status = lbalgRemoteCall(peer, ctx, LB_CALL_SERVER_CHANGED, args, nullptr);
  lbRuxStringFree(ctx, &message);
  if (status == HQ_OK) return HQ_OK;
  HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, LB_MSG_PEER_CONTACT_LOST,
             peer->name ? peer->name->text() : u"");
  LbPeer* parent = cluster->parentPeer.load();
  // While the cluster has a parent, a failed call disconnects the peer only if it is that parent;
  // for another peer the failure is just logged and returned.
  const bool lostUs = parent ? peer == parent : peer->isLocal;
  if (lostUs) lbPeerDisconnect(peer, nullptr);
  return status;
}

// With immediate set, the status is that of the remote call; otherwise HQ_OK means only that the
// update was queued, and a later failure to send it does not reach this caller.
Status lbSendHostNameUpdate(LbProcessor* processor, CallCtx* ctx, LbCluster* cluster,
                            uint8_t immediate, LbPeer* peer) {
  if (immediate) return lbSendHostNameUpdateNow(processor, ctx, cluster, peer);
  LbWorkItem item;
  item.kind = LB_WORK_SEND;
  item.peer = peer;
  if (Status status = buildUpdate(processor, ctx, cluster, &item.message)) return status;
  Status status = lbQueueWork(processor, processor->statusSink, cluster, item);
  if (status == HQ_OK) return HQ_OK;
  // A queued item keeps its message, so it is freed here only when queueing failed.
  lbRuxStringFree(ctx, &item.message);
  HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
  return status;
}

}  // namespace hq
