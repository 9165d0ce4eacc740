// The child's side of a negotiation: the peer recorded as parent is asked to take this hatcher as
// its child. It may send this hatcher on to another peer, tell it to be the parent itself, or
// accept it; once accepted, the parent learns the state of every local instance and this hatcher
// shows the parent in its items instead of the cluster's totals.
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/counters/lb_counters.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_negotiation.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/placement/lb_server_instances.h"
#include "algorithms/frame/lb_algorithm.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/host_event.h"
#include "hq/host_map.h"
#include "hq/status_sink.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

inline constexpr char16_t kParentItem[] = u"LoadBalancingParent";

struct ClusterName {
  int nameLength;
  const char16_t* name;
  std::u16string id;
};

ClusterName nameOf(const LbCluster* cluster) {
  const LogicalServerDef* logical = cluster->definition;
  return {int(logical ? logical->nameLength : 0), logical ? logical->name : u"",
          cluster->id ? std::u16string(cluster->id->text(), cluster->id->units()) : std::u16string()};
}

bool namesLocal(const LbCluster* cluster, const std::u16string& text) {
  const LbPeer* local = cluster->localPeer;
  if (!local) return false;
  auto equal = [&](const RuxString* name) {
    return name && lbTextEqualNoCase(name->text(), name->units(), text.data(), text.size());
  };
  return equal(local->name) || equal(local->publishedName);
}

// INITINFO for every local instance, or for each of its processes when it runs any.
Status sendInstanceStates(LbCluster* cluster) {
  for (LbListNode* node = cluster->instances; node; node = node->next) {
    auto* instance = static_cast<LbConnInst*>(node->value);
    if (!instance->peer || !instance->peer->isLocal) continue;
    HostMap* map = instance->processInstances;
    if (!map || map->count() == 0) {
      if (Status status = lbalgNotifyPeers(cluster, instance, LB_OP_INITINFO, nullptr, nullptr, 0))
        return status;
      continue;
    }
    for (MapNode* entry = map->hqMapNext(HQ_MAP_HOLD, nullptr); entry;) {
      MapNode* next = map->hqMapNext(HQ_MAP_HOLD, entry);
      auto* process = static_cast<LbConnInst*>(entry->value);
      Status status = process ? lbalgNotifyPeers(cluster, process, LB_OP_INITINFO, nullptr, nullptr, 0) : HQ_OK;
      map->hqMapUnhold(entry);
      if (status != HQ_OK) {
        if (next) map->hqMapUnhold(next);
        return status;
      }
      entry = next;
    }
  }
  return HQ_OK;
}

// What a child does once its parent took it: the parent is told who this hatcher is and what its
// instances do, and this hatcher's items name the parent instead of counting the cluster.
Status becomeChild(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx) {
  LbSharedClusterLock lock(cluster);
  if (Status status = lock.status()) return status;
  LbPeer* parent = cluster->parentPeer;
  if (!parent) return HQ_OK;
  if (Status status = lbClusterNotifySink(cluster, ctx, parent)) return status;
  if (lbHostAliasInUse(processor))
    if (Status status = lbSendHostNameUpdateNow(processor, ctx, cluster, parent)) return status;
  if (Status status = sendInstanceStates(cluster)) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  Status status = lbalgPublishStatItem(cluster, nullptr, ctx, &cluster->infoItem, LB_ITEM_INFORMATION,
                                       kParentItem, sizeof kParentItem / sizeof(char16_t) - 1,
                                       LB_PROP_LOAD_BALANCING_PARENT, 0, LB_VALUE_TEXT_CELL,
                                       &parent->peerId.text);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
    return status;
  }
  if ((status = lbPeerPublishItems(ctx, parent)) != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, LB_MSG_ADMIN_ITEM_FAILED, parent->peerId.text);
    return status;
  }
  lbClusterWithdrawCounters(cluster, ctx);
  if (cluster->algorithm) cluster->algorithm->recountCapacity(cluster);
  return HQ_OK;
}

// The old parent is let go: it is no parent of this hatcher any more.
Status dropParent(LbCluster* cluster, LbPeer* next) {
  LbPeer* old = cluster->parentPeer;
  if (!next) cluster->parentPeer = nullptr;
  return lbPeerDisconnect(old, next);
}

// The parent sent this hatcher elsewhere (ProcessShutdown with a peer's name, or empty). *asChild
// is set when this hatcher stays a child of the parent after all.
Status followRedirect(LbCluster* cluster, CallCtx* ctx, LbClusterLockHold* lock,
                      const std::u16string& target, bool* asChild) {
  Logger* logger = cluster->processor->runtimeLogger;
  if (target.empty()) return dropParent(cluster, nullptr), HQ_OK;
  const ClusterName name = nameOf(cluster);
  if (namesLocal(cluster, target)) {
    LbPeer* old = cluster->parentPeer;
    lbClusterResolveConflict(cluster);
    if (cluster->parentPeer) return *asChild = true, HQ_OK;
    cluster->isParent = 1;
    lock->release();
    return lbClusterNotifyConnect(cluster, ctx, old);
  }
  LbPeer* next = lbClusterFindPeer(cluster, target.data(), static_cast<uint32_t>(target.size()));
  if (next) {
    Status status = dropParent(cluster, next);
    if (status != HQ_OK)
      HQ_LOG_TEXT(logger, LOG_DEBUG,
                  "This peer was unable to connect to the requested parent peer %s.  This peer will now be cluster %.*s (%s)'s parent peer.",
                  target.c_str(), name.nameLength, name.name, name.id.c_str());
    return status;
  }
  HQ_LOG_TEXT(logger, LOG_DEBUG,
              "The requested parent peer %s, was not found,  This peer will now be cluster %.*s (%s)'s parent peer.",
              target.c_str(), name.nameLength, name.name, name.id.c_str());
  return dropParent(cluster, nullptr), HQ_OK;
}

Status negotiate(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx) {
  Logger* logger = processor->runtimeLogger;
  LbClusterLockHold lock(cluster, true);
  LbPeer* parent = cluster->parentPeer;
  if (cluster->children.count > 0) {
    if (parent)
      HQ_LOG_TEXT(logger, LOG_DEBUG, "Removing parent peer information because this peer is assuming parent role.");
    cluster->parentPeer = nullptr;
    return HQ_OK;
  }
  if (!parent) return HQ_OK;
  if (cluster->parentCallState.get() & LB_CALL_STATE_INBOUND) {
    HQ_LOG_TEXT(logger, LOG_DEBUG, "This peer will become the parent peer");
    return dropParent(cluster, nullptr);
  }

  LbRemoteArgs args;
  args.text = cluster->id;
  LbRemoteAnswer answer;
  cluster->parentCallState.add(LB_CALL_STATE_OUTBOUND);
  Status status = lbalgRemoteCall(parent, ctx, LB_CALL_ADD_LOAD_BALANCER, args, &answer);
  cluster->parentCallState.add(-LB_CALL_STATE_OUTBOUND);
  lbalgRemoteAnswerFree(processor, &answer);

  bool asChild = status == HQ_OK;
  if (status == HQ_E_PROCESS_SHUTDOWN) {
    status = followRedirect(cluster, ctx, &lock, answer.raised ? answer.exceptionText : std::u16string(), &asChild);
  } else if (status != HQ_OK) {
    parent->unreachable.swap(0, 1);
    HQ_LOG_TEXT(logger, LOG_DEBUG, "Disconnecting from parent %.*s because of unexpected negotiation error.",
                int(parent->name ? parent->name->units() : 0), parent->name ? parent->name->text() : u"");
    return dropParent(cluster, nullptr);
  }
  if (!asChild) return status;
  lock.release();
  return becomeChild(processor, cluster, ctx);
}

}  // namespace

Status lbClusterNegotiate(LbProcessor* processor, LbCluster* cluster) {
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (Status status = bound.status()) {
    if (processor->statusSink) hqSinkPostMsg(processor->statusSink, HQ_SEV_ERROR, status);
    return status;
  }
  Status status = negotiate(processor, cluster, bound.get());
  if (processor->timerWakeEvent) processor->timerWakeEvent->hqEventPost(0);
  return status;
}

}  // namespace hq
