// Where a client of a cluster goes: the placement under the cluster lock (or the parent peer's
// answer), the choice or launch of an instance, and the candidate instances of a cluster's
// servers.
#pragma once

#include <cstdint>

#include "balancer/model/lb_records.h"
#include "balancer/model/lb_server.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

// Places a client: fills answer (copied before the cluster lock is released, so it stays valid
// whatever happens to the records afterwards). request may be null (no resource).
Status lbClusterChooseInstance(LbProcessor* processor, StatusSink* sink, LbCluster* cluster,
                               const LbRequestParams* request, LbListNode* candidates,
                               LbRedirectAnswer* answer);

// Chooses an instance among candidates within remainingMs, launching or waiting as needed; on 0
// *chosen holds one more pending client. Runs inside the cluster lock.
Status lbClusterChooseOrLaunch(LbProcessor* processor, StatusSink* sink, uint32_t remainingMs,
                               LbListNode* candidates, const LbRequestParams* request,
                               LbConnInst** chosen);

// Every connection instance of the cluster's servers that the caller may read and whose SVID
// matches (svid null: servers without one). *out: a list the caller frees (lbalgListFree).
Status lbClusterListCandidateServers(LbCluster* cluster, const char16_t* svid, uint32_t svidLength,
                                     LbListNode** out);

}  // namespace hq
