// Whether a remote peer still answers. The peer protocol's disconnect is not built yet, so a peer
// that does not answer, or has not joined, is simply looked at again a minute later; that also
// keeps the timer from finding it due on every pass.
#include "balancer/algsupport/lb_connections.h"
#include "balancer/algsupport/lb_notify_peers.h"
#include "balancer/model/lb_clock.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// A peer is contacted again this long after it was last looked at.
constexpr uint64_t kContactPeriodMs = 60000;

}  // namespace

void lbalgContactPeer(LbPeer* peer) {
  LbCluster* cluster = peer->cluster;
  LbPeer* local = cluster ? cluster->localPeer : nullptr;
  if (!local) return;
  LbProcessor* processor = peer->processor;
  const RuxString* name = peer->name;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Attempting to contact remote peer %.*s.",
              name ? static_cast<int>(name->units()) : 0, name ? name->text() : u"");
  if (peer->connState.get() == LB_PEER_CONNECTED) {
    RuxFactoryCell cell{processor->sessionFactory, processor->pool};
    BoundCallCtx bound(&cell);
    if (bound.status() != HQ_OK) return;
    Status status = lbalgRemotePing(peer, bound.get(), local->name);
    if (status != HQ_OK)
      HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, status);
  }
  lbalgPeerScheduleRetry(peer);
}

Status lbalgPeerScheduleRetry(LbPeer* peer) {
  if (!peer->lock) {
    peer->nextAttemptMs = lbNowMs() + kContactPeriodMs;
    return HQ_OK;
  }
  Status status = peer->lock->hqLockAcquire(1, 1);
  if (status != HQ_OK) return status;
  peer->nextAttemptMs = lbNowMs() + kContactPeriodMs;
  peer->lock->hqLockRelease();
  return HQ_OK;
}

}  // namespace hq
