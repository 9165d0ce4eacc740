// Publishes the items an algorithm keeps for its servers, for the servers of a cluster that wait
// for some: one call context, bound from the processor's session factory, serves the whole pass,
// and none is bound when no server waits.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lb_processor.h"
#include "hq/call_ctx.h"
#include "hq/status.h"
#include "runtime/rux/session_bind.h"

namespace hq {

// Server: the algorithm's server record (an LbServer). waiting tells whether a server has items
// to publish; publish publishes them. The first failing publication ends the pass.
template <typename Server>
Status lbalgPublishWaiting(LbProcessor* processor, LbCluster* cluster, bool (*waiting)(const Server*),
                           Status (*publish)(CallCtx*, Server*)) {
  bool any = false;
  for (LbServer* server : cluster->servers) any = any || waiting(static_cast<Server*>(server));
  if (!any) return HQ_OK;
  RuxFactoryCell cell{processor->sessionFactory, processor->pool};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  for (LbServer* server : cluster->servers)
    if (Status status = publish(bound.get(), static_cast<Server*>(server))) return status;
  return HQ_OK;
}

}  // namespace hq
