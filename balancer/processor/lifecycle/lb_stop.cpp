// Stopping in two steps: begin-stop releases the clients waiting for an instance, tells the
// clusters' other hatchers that this one leaves and makes the state stopping; stop then ends the worker pool, tears the clusters down and returns to stopped.
#include "algorithms/frame/lb_algorithm.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/processor/lb_processor_impl.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/lifecycle/lb_teardown.h"
#include "hq/hqepdl.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/host_map.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/comp_ref_use.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// Whether the cluster has other hatchers to tell: its links change under its lock (a search for a
// new parent on the worker pool may be setting them now).
bool linked(LbCluster* cluster) {
  LbClusterLockHold hold(cluster, false);
  return cluster->parentPeer || cluster->children.count;
}

}  // namespace

Status LbProcessorImpl::beginStop(StatusSink*) {
  Status status = lbProcessorCheckState(this, LB_STATE_RUNNING);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(runtimeLogger, LOG_ERROR, status);
    return status;
  }
  // A client waiting for an instance ends with the stopping status instead of its time-out; the
  // cluster's other hatchers learn that this one leaves while it still answers them.
  RuxFactoryCell cell{sessionFactory, pool};
  BoundCallCtx ctx(&cell);
  for (LbCluster* cluster : clusters) {
    if (cluster->connAvailable) cluster->connAvailable->hqEventPost(LB_E_STATE_STOPPING);
    if (ctx.status() == HQ_OK && linked(cluster)) lbClusterLeave(cluster, ctx.get());
  }
  stateLock->hqLockAcquire(1, 1);
  state = LB_STATE_STOPPING;
  stateLock->hqLockRelease();
  // Parked clients look again once the state says stopping, so none parks again.
  for (LbCluster* cluster : clusters) cluster->waitList.wakeAll();
  endPollingSessions();
  return HQ_OK;
}

// A polling cluster's sessions are servers it started on its own, which leave on its stop
// message: their ends must still reach the model, which the stop proper (the state lock held
// throughout the teardown, the host's configuration held by its free) would refuse. So their
// threads are stopped here, with the state already stopping and no lock held.
void LbProcessorImpl::endPollingSessions() {
  for (LbCluster* cluster : clusters) {
    LbAlgorithm* algorithm = cluster->algorithm;
    if (algorithm && (algorithm->flags & LBALG_POLLING)) algorithm->notify(cluster, nullptr, LB_OP_SHUTDOWN, nullptr);
  }
}

void LbProcessorImpl::lbProcessorBeginStop(StatusSink* sink) {
  // The host begins the stop before its connections end, and the configuration's free begins it
  // again: the second finds it stopping and has nothing to do.
  if (lbProcessorCheckState(this, LB_STATE_STOPPING) == HQ_OK) return;
  beginStop(sink);
}

void LbProcessorImpl::stopStopping(StatusSink* sink) {
  if (puddle) {
    // Queued items finish first: they hold records of the clusters torn down below.
    puddle->shutdown(0, 0, 0);
    puddle->release();
    puddle = nullptr;
  }
  HQ_LOG_TEXT(runtimeLogger, LOG_TRACE, "Destroying Load Balancing clusters.");
  for (LbCluster* cluster : clusters) lbClusterTeardown(cluster);
  if (connUuidMap) {
    connUuidMap->release();
    connUuidMap = nullptr;
  }
  // The administration object is let go only now: the teardown withdrew the clusters' items
  // from it.
  releaseAdminObject(sink);
  state = LB_STATE_STOPPED;
  HQ_LOG_MSG(runtimeLogger, LOG_INFO, LB_MSG_PROCESSOR_STOPPED);
}

void LbProcessorImpl::releaseAdminObject(StatusSink* sink) {
  if (!adminObject) return;
  RuxFactoryCell cell{sessionFactory, pool};
  BoundCallCtx ctx(&cell);
  if (ctx.status() != HQ_OK) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, ctx.status());
    return;
  }
  hqRuxDropCompRefUse(ctx.get(), adminObject);
  adminObject = nullptr;
  statistics = nullptr;
}

Status LbProcessorImpl::lbProcessorStop(StatusSink* sink) {
  stateLock->hqLockAcquire(1, 1);
  std::atomic_ref<uint8_t>(stopRequested).store(1);
  HQ_LOG_TEXT(runtimeLogger, LOG_DEBUG, "Load Balancing Processor stopping.");
  if (state == LB_STATE_RUNNING) {
    stateLock->hqLockRelease();
    beginStop(sink);
    stateLock->hqLockAcquire(1, 1);
  }
  if (state != LB_STATE_STOPPING) {
    HQ_LOG_MSG(runtimeLogger, LOG_DEBUG, LB_E_STATE_STOPPED);
    stateLock->hqLockRelease();
    return LB_E_STATE_STOPPED;
  }
  stopStopping(sink);
  stateLock->hqLockRelease();
  return HQ_OK;
}

}  // namespace hq
