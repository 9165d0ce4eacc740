// Ping: a hatcher says it is alive. Every peer record of it is scheduled for a reconnect on the
// worker pool, a cluster that had let it go asks for a health check, and the timer thread is
// woken to look at its peers again.
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/algsupport/statistics/lb_wake_and_tell.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/placement/lb_placement_entries.h"
#include "balancer/processor/lifecycle/lb_refresh_hold.h"
#include "balancer/processor/lifecycle/lb_state.h"
#include "balancer/processor/timers/lb_work_items.h"
#include "hq/host_event.h"
#include "runtime/frame/log.h"

namespace hq {

Status lbProcessorPing(LbProcessor* processor, CallCtx* ctx, const RuxString* hatcherId) {
  if (Status status = lbProcessorCheckRunning(processor)) return lbalgFailCall(ctx, status);
  // The pool reports to the processor's sink only when someone reads DEBUG lines.
  StatusSink* sink = hqLogGate(processor->runtimeLogger, LOG_DEBUG) ? processor->statusSink : nullptr;
  LbRefreshHold walk(processor);
  if (Status status = walk.status()) return lbalgFailCall(ctx, status);
  bool letGo = false;
  for (LbCluster* cluster : processor->clusters) {
    for (LbPeer* peer : cluster->peers) {
      if (!lbTextEqualNoCase(peer->name, hatcherId) && !lbTextEqualNoCase(peer->publishedName, hatcherId)) continue;
      // A hatcher this one let go is alive again (it hung and resumed, say) and may still hold a
      // star of its own: the health check of a parent here merges the two; a child skips it.
      if (!peer->isLocal && peer->connState.get() != LB_PEER_CONNECTED) {
        cluster->healthCheckRequest.swap(0, 1);
        // A parent tells a hatcher it let go that it is no child here: one that still takes this
        // hatcher for its parent lets it go in turn and joins a parent again.
        letGo = letGo || !cluster->parentPeer;
      }
      LbWorkItem item;
      item.kind = LB_WORK_RETRY_PEER;
      item.peer = peer;
      Status status = lbQueueWork(processor, sink, cluster, item);
      if (status == HQ_E_NOMEM) {
        HQ_LOG_MSG_ERROR(processor->initLogger, LOG_ERROR, HQ_E_NOMEM);
        return lbalgFailCall(ctx, status);
      }
      if (status != HQ_OK) return status;
    }
  }
  walk.release();
  HQ_LOG_MSG(processor->runtimeLogger, LOG_DEBUG, LB_MSG_LOOKUP_C0A, lbTextOf(hatcherId));
  lbWakeTimer(processor);
  return letGo ? lbalgFailCall(ctx, LB_E_PEER_NOT_CONNECTED) : HQ_OK;
}

}  // namespace hq
