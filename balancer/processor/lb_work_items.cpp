// lbPuddleWork: one queued item run on a thread of "LBThrdPuddle". Joins, resets and peer
// disconnects belong to the peer protocol, which this hatcher does not speak yet: such items (and
// kinds nobody makes) are freed without work, so that their producers' holds still end.
#include <atomic>

#include "balancer/algsupport/lb_connections.h"
#include "balancer/model/lb_construction.h"
#include "balancer/processor/lb_work_items.h"
#include "hq/mem_pool.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

void runItem(LbProcessor* processor, CallCtx* ctx, LbWorkItem* item) {
  switch (item->kind) {
    case LB_WORK_START:
      // A stop lets the queued items run before it tears the clusters down; a server started
      // then would outlive its cluster's model.
      if (std::atomic_ref<uint8_t>(processor->stopRequested).load()) return;
      if (item->endpoint && item->endpoint->localInstance)
        lbalgStartConnection(processor, processor->statusSink, item->endpoint->localInstance);
      return;
    case LB_WORK_RETRY_PEER:
      if (item->peer) lbalgPeerScheduleRetry(item->peer);
      return;
    case LB_WORK_SEND:
      // Messages to peers are sent once the peer protocol exists; until then one is only freed.
      lbRuxStringFree(ctx, &item->message);
      return;
    default:
      return;
  }
}

}  // namespace

Status lbPuddleWork(void* context, void* queued, WorkerPool*, WorkCompletion* completion) {
  auto* processor = static_cast<LbProcessor*>(context);
  auto* item = static_cast<LbWorkItem*>(queued);
  {
    RuxFactoryCell cell{processor->sessionFactory, processor->pool};
    BoundCallCtx ctx(&cell);
    if (ctx.status() == HQ_OK)
      runItem(processor, ctx.get(), item);
    else if (processor->statusSink)
      hqSinkPostMsg(processor->statusSink, HQ_SEV_ERROR, ctx.status());
    LbCluster* holder = item->holder;
    processor->pool->hqPoolFree(item);
    // Last: once the hold is gone the cluster's teardown may free what the item named.
    if (holder) holder->holds.add(-1);
  }
  return completion->complete(completion);
}

}  // namespace hq
