// Whether a remote peer still answers. A ping it answers puts its next look a minute ahead; one it
// does not answer disconnects it (its instances become remote-unknown, its counts leave the
// cluster's, and a lost parent is replaced), so that nobody keeps waiting on a peer that is gone.
#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/peers/lb_notify_peers.h"
#include "balancer/model/lb_clock.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {

namespace {

// A peer is contacted again this long after it last answered.
constexpr uint64_t kContactPeriodMs = 60000;

}  // namespace

void lbalgContactPeer(LbPeer* peer) {
  LbCluster* cluster = peer->cluster;
  LbPeer* local = cluster ? cluster->localPeer : nullptr;
  if (!local) return;
  // The local peer is this process, which always answers.
  if (peer->isLocal) {
    lbalgPeerScheduleRetry(peer);
    return;
  }
  LbProcessor* processor = peer->processor;
  const RuxString* name = peer->name;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Attempting to contact remote peer %.*s.",
              lbTextUnits(name), lbTextOf(name));
  // A peer that has not joined has nothing to ping; it is looked at again a minute later, so the
  // timer does not find it due on every pass.
  if (peer->connState.get() != LB_PEER_CONNECTED) {
    lbalgPeerScheduleRetry(peer);
    return;
  }
  Status status = HQ_OK;
  {
    RuxFactoryCell cell{processor->sessionFactory, processor->pool};
    BoundCallCtx bound(&cell);
    if (bound.status() != HQ_OK) return;
    // A peer that answers nothing for as long as the health check waits for any peer is lost,
    // as one that is gone: a hung parent is given up within that bound, not the transport's.
    status = lbalgRemotePing(peer, bound.get(), local->name, processor->repairTimeout * 1000);
  }
  if (status != HQ_OK) {
    lbPeerDisconnect(peer, nullptr);
    return;
  }
  if (!peer->lock) {
    peer->nextAttemptMs = lbNowMs() + kContactPeriodMs;
    return;
  }
  if (peer->lock->hqLockAcquire(1, 1) != HQ_OK) return;
  peer->nextAttemptMs = lbNowMs() + kContactPeriodMs;
  peer->lock->hqLockRelease();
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
