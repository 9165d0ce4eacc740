// The three server properties of the recency algorithms as administration items
// "LogicalServer.<cluster>.<server>.MaximumServers", ".MinimumServers" and
// ".RecycleActivationLimit" (category Information).
#pragma once

#include "algorithms/recency/recency_algorithm.h"
#include "hq/call_ctx.h"
#include "hq/status.h"

namespace hq {

// Publishes the items of the properties the cluster's servers were given that are not out yet.
// Whether an item goes to the runtime or waits for its server's peer depends on the server being
// defined here, which is settled only once the cluster is built: the recount that follows every
// load and refresh publishes them. The first failure is returned.
Status recencyPublishProperties(RecencyAlgorithm* algorithm, LbCluster* cluster);

// Withdraws the published items of the server and frees their names.
void recencyWithdrawProperties(LbProcessor* processor, CallCtx* ctx, RecencyServer* server);

}  // namespace hq
