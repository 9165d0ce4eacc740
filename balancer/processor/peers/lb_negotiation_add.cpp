// The parent's side of a negotiation (LoadBalance.AddLoadBalancer, both forms): the calling
// hatcher names itself through its LoadBalance reference, is checked as a peer of the cluster, and
// is either linked as a child or sent elsewhere: to the peer a running reset hands the parent role
// to, to this hatcher's own parent, or (an empty name) to be the parent itself.
#include <cstring>
#include <string>
#include <vector>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_negotiation.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lifecycle/lb_refresh_hold.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/rux.h"
#include "hq/rux_remote.h"
#include "hq/status_sink.h"
#include "runtime/clock/wait.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The answer that sends the caller to another peer: ProcessShutdown with that peer's published
// name as its data, or an empty text (be the parent yourself). The text is the peer's own, which
// lives as long as the cluster, so the reply can read it after the entry returned.
Status redirect(CallCtx* ctx, const LbPeer* to) {
  const char16_t* text = to && to->publishedName ? to->publishedName->text() : u"";
  const uint32_t code = 0;
  std::memcpy(ctx->exceptionRecord, kRuxProcessShutdownException.bytes, sizeof kRuxProcessShutdownException.bytes);
  std::memcpy(ctx->exceptionRecord + sizeof kRuxProcessShutdownException.bytes, &code, sizeof code);
  ctx->exceptionText = reinterpret_cast<uint64_t>(text);
  ctx->resultCode = 0xFFFFFFFFu;
  if (ctx->callStatus) ctx->callStatus->raiseException(ctx, 0xFFFFFFFFu);
  return 0xFFFFFFFFu;
}

// One caller of one cluster: its name and version, and the two contexts.
struct Inbound {
  LbProcessor* processor;
  CallCtx* caller;  // the call's, which the answer goes to
  CallCtx* own;     // bound for this call
  RuxInterface* remote;
  uint32_t version;
  std::u16string id;  // what the caller's LoadBalanceID answered
};

// A running reset decides where the caller goes: nowhere else (0 in *answered stays unset) when
// the role goes to this hatcher. The wait for the reset is bounded; past it the caller is told to
// be the parent itself.
bool resetRedirects(const Inbound& in, LbCluster* cluster, const char16_t* phase, Status* answer) {
  if (!(cluster->parentCallState.get() & LB_CALL_STATE_RESET)) return false;
  HostEvent* events[] = {cluster->peerReset};
  Status waited = cluster->peerReset ? hqWait(nullptr, 1, events, nullptr, 1, int32_t(LB_RESET_WAIT_MS))
                                     : HQ_E_TIMEOUT;
  LbPeer* target = waited == HQ_OK ? cluster->resetTarget : nullptr;
  if (waited == HQ_OK && target == cluster->localPeer) return false;
  const LogicalServerDef* logical = cluster->definition;
  HQ_LOG_TEXT(in.processor->runtimeLogger, LOG_DEBUG,
              "Cluster %.*s is stopping negotiation with peer %s due to cluster parent reset at %s",
              int(logical ? logical->nameLength : 0), logical ? logical->name : u"", in.id.c_str(), phase);
  *answer = redirect(in.caller, target);
  return true;
}

// The caller's peer record, found again after one refresh of the cluster when it is not known.
Status findCaller(const Inbound& in, LbCluster* cluster, LbPeer** out) {
  const auto length = static_cast<uint32_t>(in.id.size());
  *out = lbClusterFindPeer(cluster, in.id.data(), length);
  if (*out || in.version == 0) return HQ_OK;
  {
    LbClusterLockHold lock(cluster, true);
    if (Status status = lbClusterRefresh(in.processor, in.own, cluster)) return status;
  }
  if (cluster->peers.count > 0) *out = lbClusterFindPeer(cluster, in.id.data(), length);
  return HQ_OK;
}

bool isChild(LbCluster* cluster, const LbPeer* peer) {
  LbClusterLockHold lock(cluster, false);
  for (const LbPeer* child : cluster->children)
    if (child == peer) return true;
  return false;
}

// Links the caller as a child; on a failure after the link the caller is let go again.
Status link(const Inbound& in, LbCluster* cluster, LbPeer* peer) {
  LbClusterLockHold lock(cluster, true);
  // The link keeps a use of its own and moves to the newest version the caller offers.
  in.remote->addRef(in.own, nullptr);
  if (Status status = lbClusterLinkPeerHeld(cluster, in.own, peer, in.remote, 1)) return status;
  if (lbHostAliasInUse(in.processor)) {
    if (Status status = lbSendHostNameUpdate(in.processor, in.own, cluster, 0, peer)) {
      HQ_LOG_MSG_ERROR(in.processor->runtimeLogger, LOG_ERROR, status);
      lock.release();
      lbPeerDisconnect(peer, nullptr);
      return status;
    }
  }
  if (Status status = lbPeerPublishItems(in.own, peer)) {
    lock.release();
    HQ_LOG_TEXT(in.processor->runtimeLogger, LOG_DEBUG, "Forcing disconnect from peer %.*s due to unexpected error",
                lbTextUnits(peer->name), lbTextOf(peer->name));
    HQ_LOG_MSG(in.processor->runtimeLogger, LOG_DEBUG, status);
    lbPeerDisconnect(peer, nullptr);
    return status;
  }
  return HQ_OK;
}

// Steps for one cluster while this call counts as an inbound negotiation of it.
Status negotiateInbound(const Inbound& in, LbCluster* cluster) {
  LbPeer* parent = cluster->parentPeer;
  if (parent && in.version > 0) lbalgContactPeer(parent);
  LbPeer* peer = nullptr;
  if (Status status = findCaller(in, cluster, &peer)) return lbalgFailCall(in.caller, status);
  if (!peer) {
    HQ_LOG_MSG(in.processor->runtimeLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, in.id.c_str());
    // Nothing is linked: the caller must not take itself for a child.
    return lbalgFailCall(in.caller, HQ_E_INVALID_ARG);
  }
  if (cluster->parentPeer && in.version > 0) {
    // The link may change until the lock is held (this hatcher's health check or reset): it is
    // read again under it, and the conflict rule lets the parent go under it, as every change of
    // the link is made. The link below waits for this lock anyway.
    LbClusterLockHold lock(cluster, true);
    // The caller is this hatcher's parent: both took the other as parent.
    if (peer == cluster->parentPeer) lbClusterResolveConflict(cluster);
    if (LbPeer* parent = cluster->parentPeer) return redirect(in.caller, parent);
  }
  Status answer = HQ_OK;
  if (resetRedirects(in, cluster, u"negotiation connection phase.", &answer)) return answer;
  // A child that joins while still linked started again (or lost this hatcher unnoticed): its
  // earlier run leaves the cluster's counts first, since the new one reports all it runs.
  if (isChild(cluster, peer)) lbPeerDisconnect(peer, nullptr);
  if (Status status = link(in, cluster, peer)) return lbalgFailCall(in.caller, status);
  if (resetRedirects(in, cluster, u"negotiation post processing.", &answer)) return answer;
  if (Status status = lbClusterNotifyConnect(cluster, in.own, peer)) return lbalgFailCall(in.caller, status);
  return HQ_OK;
}

// One cluster of the caller: HQ_OK when it was linked; a redirect or failure answers the call.
Status serveCluster(const Inbound& in, LbCluster* cluster) {
  Status answer = HQ_OK;
  if (resetRedirects(in, cluster, u"negotiation initialization.", &answer)) return answer;
  // A hatcher still joining its own peers has no star to offer.
  if (cluster->joinDone.get() == 0) return redirect(in.caller, nullptr);
  if (cluster->parentCallState.get() & LB_CALL_STATE_OUTBOUND) return redirect(in.caller, cluster->parentPeer);
  cluster->parentCallState.add(LB_CALL_STATE_INBOUND);
  answer = negotiateInbound(in, cluster);
  cluster->parentCallState.add(-LB_CALL_STATE_INBOUND);
  return answer;
}

// The caller's identity: the name its LoadBalanceID answers.
Status callerId(Inbound* in) {
  LbPeer asked;
  asked.processor = in->processor;
  asked.remote = in->remote;
  asked.remoteVersion = in->version;
  asked.connState.init(LB_PEER_CONNECTED);
  LbRemoteAnswer answer;
  Status status = lbalgRemoteCall(&asked, in->own, LB_CALL_GET_LOAD_BALANCE_ID, LbRemoteArgs{}, &answer);
  if (status == HQ_OK && answer.loadBalanceId)
    in->id.assign(answer.loadBalanceId->text(), answer.loadBalanceId->units());
  else if (status == HQ_OK)
    status = HQ_E_INVALID_ARG;
  lbRuxStringFree(in->own, &answer.loadBalanceId);
  lbalgRemoteAnswerFree(in->processor, &answer);
  return status;
}

// The clusters the caller may join: the old form's by the name the caller gave, the new form's by
// id. Only clusters whose peer account the caller is.
Status clustersOf(const Inbound& in, const RuxString* clusterId, std::vector<LbCluster*>* out) {
  LbRefreshHold walk(in.processor);
  if (Status status = walk.status()) return status;
  if (in.version == 0) {
    LbCluster** found = nullptr;
    uint32_t count = 0;
    Status status = lbProcessorFindPeerClusters(in.processor, in.id.data(), uint32_t(in.id.size()), &found, &count);
    if (status != HQ_OK) return status;
    for (uint32_t i = 0; i < count; ++i)
      if (lbCheckPeerCaller(in.processor, found[i], in.caller)) out->push_back(found[i]);
    if (found) in.processor->pool->hqPoolFree(found);
    return out->empty() ? SHTC_E_PEER_NOT_AUTHORIZED : HQ_OK;
  }
  for (LbCluster* cluster : in.processor->clusters) {
    if (!clusterId || !cluster->id ||
        !lbTextEqualNoCase(cluster->id->text(), cluster->id->units(), clusterId->text(), clusterId->units()))
      continue;
    if (!lbCheckPeerCaller(in.processor, cluster, in.caller)) return SHTC_E_PEER_NOT_AUTHORIZED;
    out->push_back(cluster);
    return HQ_OK;
  }
  return HQ_E_INVALID_ARG;
}

}  // namespace

Status lbProcessorAddLoadBalancer(LbProcessor* processor, CallCtx* ctx, const RuxString* clusterId,
                                  RuxInterface* remote) {
  if (Status status = lbProcessorCheckRunning(processor)) return ctx ? lbalgFailCall(ctx, status) : status;
  if (!ctx || !remote) return ctx ? lbalgFailCall(ctx, HQ_E_INVALID_ARG) : HQ_E_INVALID_ARG;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (Status status = bound.status()) {
    if (ctx->sink) hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, status);
    return status;
  }
  Inbound in{processor, ctx, bound.get(), remote, lbalgLoadBalanceVersion(remote), {}};
  if (Status status = callerId(&in)) return lbalgFailCall(ctx, status);
  std::vector<LbCluster*> clusters;
  if (Status status = clustersOf(in, clusterId, &clusters)) return lbalgFailCall(ctx, status);
  for (LbCluster* cluster : clusters)
    if (Status answer = serveCluster(in, cluster)) return answer;
  HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, LB_MSG_NEGOTIATION, in.id.c_str());
  if (processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
  return HQ_OK;
}

}  // namespace hq
