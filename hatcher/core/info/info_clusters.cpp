// The clusters (load-balanced logical servers): their names, and an administration object for
// one of them. A cluster's object can stop the cluster, so with access security on both are for
// administrators of the Server Hatcher only.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/core/balancing/cluster_instance_host.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_admin_object.h"
#include "hatcher/core/info/info_arrays.h"
#include "hatcher/core/info/info_call.h"
#include "hq/rux_runtime_classes.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The configuration front of the cluster methods, then the administrator check; 0 or the status
// the call fails with.
Status admitted(InfoCall& call) {
  if (Status status = call.holdConfig(InfoCall::Busy::kLog)) return status;
  if (!call.state()->accessSecurity || call.administrator()) return HQ_OK;
  HQ_LOG_TEXT(call.state()->logger, LOG_DEBUG, "Permission denied: Hatcher Administrator");
  return HQ_E_PERMISSION_DENIED;
}

}  // namespace

Status shtcInfoGetClusterInstance(Component* component, CallCtx* ctx, RuxString* name,
                                  RuxInterface** retval) {
  *retval = nullptr;
  InfoCall call(component, ctx);
  if (Status status = admitted(call)) return call.fail(status);
  LogicalServerDef* cluster = nullptr;
  if (Status status = shtcClusterFind(call.config(), name, &cluster)) {
    HQ_LOG_MSG_ERROR(call.state()->logger, LOG_ERROR, status);
    return call.fail(status);
  }
  ClusterInstanceInit record{cluster, call.state()->compRef, shtcClusterInstanceHost()};
  return shtcInfoHandOut(ctx, kClusterInstanceClass.clsid, &record, record.hatcher,
                         ruxclasses::kClusterInstance, retval);
}

Status shtcInfoListClusters(Component* component, CallCtx* ctx, RuxArray** names) {
  *names = nullptr;
  InfoCall call(component, ctx);
  if (Status status = admitted(call)) return call.fail(status);
  HatcherConfig* config = call.config();
  InfoArrays arrays(ctx, {RUX_ARRAY_STRING});
  Status status = arrays.make(uint64_t(config->logicalServerCount));
  for (int32_t i = 0; status == HQ_OK && i < config->logicalServerCount; ++i) {
    const LogicalServerDef* logical = config->logicalServers[i];
    if (!logical || !logical->isLoadBalanced) continue;
    status = arrays.setString(0, logical->name, logical->nameLength);
    if (status == HQ_OK) arrays.commitRow();
  }
  if (status == HQ_OK) status = arrays.handOut({names});
  return status;
}

}  // namespace hq
