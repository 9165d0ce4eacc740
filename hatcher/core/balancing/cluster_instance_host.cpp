// A ClusterAdministration call of a ClusterInstance: under the configuration lock held shared
// (tried, never waited for, as the LoadBalance methods do) the cluster is found by the id the
// component copied, its adapter authorizes the caller and runs the call, and is released before
// the lock goes, so a refresh cannot free the cluster meanwhile. Calls reach a cluster object only
// over served connections, which end before the Server Hatcher's component goes; one that finds
// the component or its state gone answers that the cluster is unavailable.
#include "hatcher/core/balancing/cluster_instance_host.h"

#include <atomic>
#include <string_view>

#include "balancer/model/lb_server.h"
#include "hatcher/class/component.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/call_failure.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

namespace method = clusteradmin::method;

// The cluster-wide methods and how each walks the members. None stops at a member that fails:
// a stop, pause or continue that gave up half way would leave the cluster split, and a list
// shows what the members that answered have (the adapter logs each failing member).
struct Operation {
  uint16_t method;
  LbAdminKind kind;
  uint32_t visitFlags;
};
constexpr Operation kOperations[] = {
    {method::kStopCluster, LB_ADMIN_STOP, 0},
    {method::kDeferredStopCluster, LB_ADMIN_DEFERRED_STOP, 0},
    {method::kPauseCluster, LB_ADMIN_PAUSE, 0},
    {method::kContinueCluster, LB_ADMIN_CONTINUE, 0},
    {method::kResetClusterPerformanceCounters, LB_ADMIN_RESET_COUNTERS, 0},
    {method::kListClientsInCluster, LB_ADMIN_LIST_CLIENTS, 0},
    {method::kGetClusterServersState, LB_ADMIN_SERVER_STATES, 0},
    {method::kListClusterSessions, LB_ADMIN_LIST_SESSIONS, 0},
};

Status onAdapter(LbClusterAdapter* adapter, CallCtx* ctx, const ClusterAdminCall& call) {
  if (call.method == method::kUseClusterServer)
    return adapter->getServer(ctx, call.server, call.retval);
  if (call.method == method::kUseClusterSession)
    return adapter->getSession(ctx, call.server, call.session, call.retval);
  for (const Operation& operation : kOperations) {
    if (operation.method != call.method) continue;
    LbAdminOutputs outputs;
    outputs.filter = call.filter;
    for (size_t i = 0; i < 4; ++i) outputs.arrays[i] = call.arrays[i];
    return adapter->apply(ctx, operation.visitFlags, operation.kind, outputs);
  }
  return HQ_E_RUX_NO_METHOD;
}

// The load-balanced logical server of that id (by its name when it has no id), or null.
LogicalServerDef* clusterOf(HatcherConfig* config, std::u16string_view id) {
  for (int32_t i = 0; config && i < config->logicalServerCount; ++i) {
    LogicalServerDef* logical = config->logicalServers[i];
    if (!logical || !logical->isLoadBalanced) continue;
    std::u16string_view own = logical->idLength
                                  ? std::u16string_view(logical->id, logical->idLength)
                                  : std::u16string_view(logical->name, logical->name ? logical->nameLength : 0);
    if (own == id) return logical;
  }
  return nullptr;
}

Status underConfig(HatcherState* state, CallCtx* ctx, std::u16string_view id,
                   const ClusterAdminCall& call) {
  LogicalServerDef* logical = clusterOf(state->config, id);
  if (!logical || !logical->cluster) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, HQ_E_CLUSTER_UNAVAILABLE);
    return HQ_E_CLUSTER_UNAVAILABLE;
  }
  LbClusterAdapter* adapter = nullptr;
  Status status = logical->cluster->lbClusterCreateAdapter(ctx, &adapter, logical);
  if (status != HQ_OK) return status;
  status = onAdapter(adapter, ctx, call);
  adapter->release();
  return status;
}

class HatcherClusterHost final : public ClusterInstanceHost {
 public:
  Status administer(CompRef* hatcher, CallCtx* ctx, const char16_t* clusterId,
                    uint64_t clusterIdLength, const ClusterAdminCall& call) const override {
    auto* component = hatcher ? static_cast<Component*>(std::atomic_ref<void*>(hatcher->component).load())
                              : nullptr;
    HatcherState* state = component ? component->state : nullptr;
    if (!state) return shtcFailCall(ctx, HQ_E_CLUSTER_UNAVAILABLE);
    if (state->configLock->hqLockAcquire(0, 0) != HQ_OK) {
      HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_E_CONFIG_BUSY);
      return shtcFailCall(ctx, SHTC_E_CONFIG_BUSY);
    }
    Status status = underConfig(state, ctx, std::u16string_view(clusterId, clusterIdLength), call);
    state->configLock->hqLockRelease();
    return status == HQ_OK ? HQ_OK : shtcFailCall(ctx, status);
  }
};

const HatcherClusterHost kHost;

}  // namespace

const ClusterInstanceHost* shtcClusterInstanceHost() { return &kHost; }

}  // namespace hq
