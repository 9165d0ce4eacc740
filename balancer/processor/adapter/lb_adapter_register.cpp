// Components a caller enters in the cluster's registry through the adapter, so that the cluster's
// teardown ends them if their caller has not taken them out by then. The registry's key, kind and
// use rule are the runtime's (runtime/rux/admin_objects.h), shared with the cluster classes.
//
// The object GetClusterInstance hands out does not register itself here: it has no close, so
// nothing would ever take its entry out, and each request would leave one more in the map.
#include "balancer/processor/adapter/lb_adapter.h"
#include "hq/cluster_admin.h"
#include "runtime/rux/admin_objects.h"

namespace hq {

Status LbAdapter::registerComponent(CallCtx* ctx, CompRef* component) {
  Status status = hqAdminObjectAdd(cluster->adminObjects, ctx, CLUSTER_ADMIN_COMPONENT, component);
  return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
}

void LbAdapter::unregisterComponent(CallCtx* ctx, CompRef* component) {
  hqAdminObjectRemove(cluster->adminObjects, ctx, component);
}

}  // namespace hq
