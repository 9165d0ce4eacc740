// The end of a cluster: its teardown (made inert, the record kept: stop runs it) and its destroy
// entry (the teardown, then the record goes), and the destroy entries of endpoints and client
// records.
#pragma once

#include <cstdint>

#include "balancer/model/records/lb_records.h"
#include "hq/status.h"

namespace hq {

// A client that the accounting of a server keeps (tag, destroy, its instance, a copied text).
struct LbClientRecord {
  uint32_t tag = LB_RECORD_TAG;
  LbConnInst* instance = nullptr;
  LbText text;
};

// How long the teardown waits for the cluster's holds to reach 0 before it frees anything.
inline constexpr uint32_t LB_TEARDOWN_HOLD_WAIT_MS = 30000;

// Tears the cluster down (algorithm, administration objects, peers, items, events, servers) under
// its lock, after its holds reached 0; a cluster without algorithm is torn down already. The
// record stays in the processor's cluster array. A call context that cannot be bound is returned
// with nothing released. HQ_E_TIMEOUT: work still holds the cluster, or its algorithm's teardown
// answered HQ_E_TIMEOUT (a thread of the algorithm outlived it); the cluster is left standing (its
// items withdrawn), and a later teardown tries again.
Status lbClusterTeardown(LbCluster* cluster);

// The teardown when the cluster still has its algorithm, then the lock, the processor's cluster
// array and the record go; a cluster the teardown left standing stays, in the array too. Returns
// 0. (LbCluster::destroy.)
Status lbClusterDestroy(LbCluster* cluster);

// Destroys the endpoint's instances, its texts and the endpoint.
Status lbEndpointDestroy(LbEndpoint* endpoint);

// Frees the record's text and the record to its instance's processor's pool. Returns 0.
Status lbClientRecordDestroy(LbClientRecord* record);

}  // namespace hq
