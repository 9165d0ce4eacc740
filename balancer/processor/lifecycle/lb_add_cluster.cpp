// lbProcessorAddCluster: the cluster of a logical server added while the processor runs is
// loaded from the metadata server, its local peer reaches this Server Hatcher's own LoadBalance,
// and its peers are joined as at the start. The wait for the joins is bounded (LB_JOIN_WAIT_MS
// per pass), so a peer that never answers cannot hold the core's refresh for good.
// The load holds the refresh lock exclusively: it grows the processor's clusters, which the timer
// thread walks and peers' updates search under that lock held shared, and no reader may meet the
// new cluster half built. The joins run without it, so that the walks and the updates of the
// other clusters go on while the peers answer.
#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/model/loading/lb_loading.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lb_processor_impl.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/rux.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The newest LoadBalance the Server Hatcher component offers, as the local peer's interface.
void connectLocalPeer(LbProcessorImpl* processor, CallCtx* ctx, LbCluster* cluster) {
  LbPeer* local = cluster->localPeer;
  if (!processor->adminObject || !local || local->remote) return;
  RuxInterface* reference = nullptr;
  uint32_t version = 2;
  if (ctx->ctxOps->queryInterfaceOut(processor->adminObject, ctx, &kLbLoadBalanceV2, &reference) !=
      HQ_OK) {
    reference = nullptr;
    version = 1;
    if (ctx->ctxOps->queryInterfaceOut(processor->adminObject, ctx, &kLbLoadBalanceV1,
                                       &reference) != HQ_OK)
      return;
  }
  local->remote = reference;
  local->remoteVersion = version;
  local->connState.swap(LB_PEER_NOT_CONNECTED, LB_PEER_CONNECTED);
}

}  // namespace

Status LbProcessorImpl::lbProcessorAddCluster(StatusSink* sink, LogicalServerDef* logicalServer) {
  RuxFactoryCell cell{sessionFactory, pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  if (loadMode != LB_LOAD_BY_ID || !logicalServer) return HQ_E_INVALID_ARG;
  refreshLock->hqLockAcquire(1, 1);
  Status status = lbLoadClustersById(this, sink, 1, &logicalServer);
  auto* cluster = static_cast<LbCluster*>(logicalServer->cluster);
  if (status == HQ_OK && !cluster) status = LB_E_CLUSTER_EMPTY;
  if (status == HQ_OK) {
    if (peerEventSink) cluster->peerSink = peerEventSink;
    connectLocalPeer(this, bound.get(), cluster);
  }
  refreshLock->hqLockRelease();
  if (status != HQ_OK) return status;
  return lbProcessorConnectClusters(this, bound.get(), sink, 0, 1, &cluster);
}

}  // namespace hq
