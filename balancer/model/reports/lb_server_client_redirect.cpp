// Where a new client of a clustered server goes: among the instances of the cluster's servers
// without an SVID, chosen (or launched) by the cluster's placement. The client counts as waiting
// while it is placed (a parked client only while it looks).
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/model/reports/lb_client_counts.h"
#include "balancer/model/reports/lb_running_check.h"
#include "balancer/processor/placement/lb_placement.h"
#include "runtime/frame/log.h"

namespace hq {

Status LbServer::lbServerRedirectClient(StatusSink* sink, const char16_t* resource, uint32_t resourceLength,
                                        LbClientWait* wait, LbRedirectAnswer* answer) {
  *answer = LbRedirectAnswer{};
  if (!lbServerBridgeInstance(this)) return HQ_E_INVALID_ARG;
  // A child peer's waiting clients are counted by the parent it asks.
  bool counted = !cluster->parentPeer;
  if (Status status = lbServerRunningCheck(this)) return status;
  cluster->waitingClientsLocal.add(1);
  if (counted) cluster->waitingClients.add(1);

  LbListNode* candidates = nullptr;
  Status status = lbClusterListCandidateServers(cluster, nullptr, 0, &candidates);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(processor->runtimeLogger, LOG_ERROR, status);
  } else {
    // A request without a resource is no request of its own, as for the LoadBalance entry.
    LbRequestParams request{resource, resourceLength};
    const bool named = resource && resourceLength > 0;
    status = lbClusterChooseInstance(processor, sink, cluster, named ? &request : nullptr, candidates, wait, answer);
    if (status == LB_E_SERVER_UNAVAILABLE) cluster->timedOutClientsLocal.add(1);
  }
  if (status != HQ_OK) *answer = LbRedirectAnswer{};
  lbalgListFree(processor, candidates);
  if (counted) lbCellLower(cluster->waitingClients);
  lbCellLower(cluster->waitingClientsLocal);
  return status;
}

}  // namespace hq
