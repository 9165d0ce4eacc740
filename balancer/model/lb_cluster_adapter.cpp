// The cluster's LoadBalanceAdministration adapter. The client adapter is not built yet: a caller
// gets no adapter and HQ_E_NOT_SUPPORTED.
#include "balancer/model/lb_records.h"

namespace hq {

Status LbCluster::lbClusterCreateAdapter(CallCtx*, LbClusterAdapter** adapter, LogicalServerDef*) {
  *adapter = nullptr;
  return HQ_E_NOT_SUPPORTED;
}

}  // namespace hq
