// The cluster's administration adapter entry: the processor's adapter authorizes the caller and
// serves the ClusterAdministration and LoadBalanceAdministration work of the cluster.
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/adapter/lb_adapter.h"

namespace hq {

Status LbCluster::lbClusterCreateAdapter(CallCtx* ctx, LbClusterAdapter** adapter, LogicalServerDef*) {
  return lbAdapterCreate(this, ctx, adapter);
}

}  // namespace hq
