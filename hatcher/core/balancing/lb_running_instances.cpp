// LoadBalanceAdministration's GetRunningInstances: the named cluster's administration adapter
// answers, under the configuration lock held shared so the cluster cannot go meanwhile.
#include "balancer/model/lb_server.h"
#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/balancing/lb_forwarders.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The configuration and the cluster are looked up under the lock; what stops the lookup is also
// logged on the hatcher's own logger.
Status findCluster(HatcherState* state, const RuxString* clusterID, LogicalServerDef** logical) {
  Status status = shtcClusterFind(state->config, clusterID, logical);
  // A cluster can be found and still have no balancer object. That is made a failure here because
  // askCluster uses the pointer without testing it.
  if (status == HQ_OK && !(*logical)->cluster) status = HQ_E_CLUSTER_UNAVAILABLE;
  if (status != HQ_OK) HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
  return status;
}

Status askCluster(CallCtx* ctx, LogicalServerDef* logical, RuxArray** running, RuxArray** uuids) {
  LbClusterAdapter* adapter = nullptr;
  // When creation fails there is no adapter to release, hence the early return.
  Status status = logical->cluster->lbClusterCreateAdapter(ctx, &adapter, logical);
  if (status != HQ_OK) return status;
  status = adapter->getRunningInstances(ctx, running, uuids);
  // Released whether or not the query worked; the query's status is what goes back.
  adapter->release();
  return status;
}

Status runningInstances(HatcherState* state, CallCtx* ctx, const RuxString* clusterID, RuxArray** running,
                        RuxArray** uuids) {
  // Tested only after the lock is held, so the configuration cannot be swapped between this test
  // and the lookup.
  if (!state->config) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_CONFIG_BUSY);
    return SHTC_E_CONFIG_BUSY;
  }
  LogicalServerDef* logical = nullptr;
  Status status = findCluster(state, clusterID, &logical);
  return status == HQ_OK ? askCluster(ctx, logical, running, uuids) : status;
}

}  // namespace

Status shtcLbGetRunningInstances(Component* component, CallCtx* ctx, RuxString* clusterID, RuxArray** running,
                                 RuxArray** uuids) {
  HatcherState* state = component->state;
  // Without a state there is neither a lock nor a logger to use, so the call is just failed.
  if (!state) return shtcFailCall(ctx, SHTC_E_CONFIG_BUSY);
  Status status;
  // Tried without waiting: a refresh holding the lock gives SHTC_E_CONFIG_BUSY at once. The
  // release sits in the other branch, so only a lock really taken is given back.
  if (state->configLock->hqLockAcquire(0, 0) != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_CONFIG_BUSY);
    status = SHTC_E_CONFIG_BUSY;
  } else {
    status = runningInstances(state, ctx, clusterID, running, uuids);
    state->configLock->hqLockRelease();
  }
  if (status == HQ_OK) return HQ_OK;
  // Failures that got past the state test are logged on the caller's logger, after the lock is
  // released. A failed lookup thus appears in both logs, while an adapter's refusal is logged only
  // here.
  HQ_LOG_MSG_ERROR(ctx->appLogger, LOG_ERROR, status);
  return shtcFailCall(ctx, status);
}

}  // namespace hq
