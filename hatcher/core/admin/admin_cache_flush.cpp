// CacheFlush: the runtime drops what it read ahead, then every cluster of the configuration tells
// its peers it is available, so they ask again for what they may have cached of it.
#include "balancer/model/lb_server.h"
#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/hatcher_administration.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The count is read on every turn: the configuration lock is only shared.
Status postClustersAvailable(HatcherConfig* config, CallCtx* ctx) {
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    LogicalServerDef* logical = config->logicalServers[i];
    if (!logical->isLoadBalanced || !logical->cluster) continue;
    if (Status status = logical->cluster->lbClusterPostAvailableEvent(ctx)) return shtcFailCall(ctx, status);
  }
  return HQ_OK;
}

}  // namespace

Status shtcCacheFlush(Component* component, CallCtx* ctx) {
  HatcherState* state = component->state;
  bool held = state && state->configLock->hqLockAcquire(0, 0) == HQ_OK;
  if (!held || !state->config) {
    if (held) state->configLock->hqLockRelease();
    if (state) HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_ADMIN_51A);
    return shtcFailCall(ctx, SHTC_E_ADMIN_51A);
  }
  Status status = shtcGenericAdminCall(state, ctx, [&](RuxServerAdminOps* admin, CompRef* ref) {
    Status flushed = admin->cacheFlush(ref, ctx, 0);
    return flushed == HQ_OK ? postClustersAvailable(state->config, ctx) : flushed;
  });
  state->configLock->hqLockRelease();
  return status;
}

}  // namespace hq
