/*
 * Forwards a cluster's administration methods to a host object. init() copies the cluster's id and
 * name and keeps the host and the Server Hatcher; call() then maps a slot number to a typed
 * method. Each method only fills a ClusterAdminCall, and administer() clears the outputs and
 * passes it to the host together with the stored id. close() gives the Server Hatcher's use back.
 */
#include "platform/rux/classes/cluster_instance.h"

#include "hatcher/config/logical_server_def.h"
#include "hq/rux.h"
#include "platform/rux/classes/runtime_class_object.h"
#include "platform/rux/services/call_failure.h"

namespace hq::rux {

namespace {

namespace method = clusteradmin::method;

}  // namespace

// The Server Hatcher's use is the component's from the start, so a failed init still gives it
// back at the end.
Status ClusterInstance::init(CallCtx*, void* record) {
  const auto* init = static_cast<const ClusterInstanceInit*>(record);
  // A component that already holds a Server Hatcher refuses a second init, which would otherwise
  // overwrite a use it still has to give back.
  if (!init || hatcher_) return HQ_E_INVALID_ARG;
  hatcher_ = init->hatcher;
  // A host needs a Server Hatcher, because administer() passes it along. A missing host is
  // accepted here, and the methods then answer HQ_E_NOT_SUPPORTED.
  if (!init->cluster || (init->host && !hatcher_)) return HQ_E_INVALID_ARG;
  const LogicalServerDef& cluster = *init->cluster;
  // A null text is valid only with length zero, and the assignments below then read an empty
  // literal instead of the null pointer.
  if ((cluster.idLength && !cluster.id) || (cluster.nameLength && !cluster.name))
    return HQ_E_INVALID_ARG;
  // Copied, so later calls do not depend on the init record's definition staying alive.
  id_.assign(cluster.id ? cluster.id : u"", cluster.idLength);
  name_.assign(cluster.name ? cluster.name : u"", cluster.nameLength);
  host_ = init->host;
  return HQ_OK;
}

void ClusterInstance::close(CallCtx* ctx) {
  if (hatcher_) dropRuntimeUse(ctx, hatcher_);
  // Makes a repeated close do nothing, so the use is dropped once.
  hatcher_ = nullptr;
}

Status ClusterInstance::call(CallCtx* ctx, size_t slot, ArgCell* cells) {
  using C = ClusterInstance;
  // The case number, the template's slot number and the method must agree, as callSlot is given
  // the class description and slot to go with the cells. A new method needs all three changed
  // together.
  switch (slot) {
    case 0: return callSlot<kClusterInstanceClass, 0>(this, &C::stopCluster, ctx, cells);
    case 1: return callSlot<kClusterInstanceClass, 1>(this, &C::deferredStopCluster, ctx, cells);
    case 2: return callSlot<kClusterInstanceClass, 2>(this, &C::pauseCluster, ctx, cells);
    case 3: return callSlot<kClusterInstanceClass, 3>(this, &C::continueCluster, ctx, cells);
    case 4:
      return callSlot<kClusterInstanceClass, 4>(this, &C::resetClusterPerformanceCounters, ctx,
                                                cells);
    case 5: return callSlot<kClusterInstanceClass, 5>(this, &C::listClientsInCluster, ctx, cells);
    case 6:
      return callSlot<kClusterInstanceClass, 6>(this, &C::getClusterServersState, ctx, cells);
    case 7: return callSlot<kClusterInstanceClass, 7>(this, &C::listClusterSessions, ctx, cells);
    case 8: return callSlot<kClusterInstanceClass, 8>(this, &C::useClusterSession, ctx, cells);
    case 9: return callSlot<kClusterInstanceClass, 9>(this, &C::useClusterServer, ctx, cells);
  }
  return HQ_E_RUX_NO_METHOD;
}

// The common path of all ten methods. It relies on the entries a method leaves unset being null,
// which is how it knows which outputs exist.
Status ClusterInstance::administer(CallCtx* ctx, ClusterAdminCall& call) {
  // Cleared before the host check, so a refused call leaves null in the caller's outputs and not
  // an old pointer.
  for (RuxArray** array : call.arrays)
    if (array) *array = nullptr;
  if (call.retval) *call.retval = nullptr;
  if (!host_) return refuseCall(ctx, HQ_E_NOT_SUPPORTED);
  // The id goes as pointer and length, and points into this component's own string.
  return host_->administer(hatcher_, ctx, id_.data(), id_.size(), call);
}

Status ClusterInstance::stopCluster(CallCtx* ctx) {
  ClusterAdminCall call;
  call.method = method::kStopCluster;
  return administer(ctx, call);
}

Status ClusterInstance::deferredStopCluster(CallCtx* ctx) {
  ClusterAdminCall call;
  call.method = method::kDeferredStopCluster;
  return administer(ctx, call);
}

Status ClusterInstance::pauseCluster(CallCtx* ctx) {
  ClusterAdminCall call;
  call.method = method::kPauseCluster;
  return administer(ctx, call);
}

Status ClusterInstance::continueCluster(CallCtx* ctx) {
  ClusterAdminCall call;
  call.method = method::kContinueCluster;
  return administer(ctx, call);
}

Status ClusterInstance::resetClusterPerformanceCounters(CallCtx* ctx) {
  ClusterAdminCall call;
  call.method = method::kResetClusterPerformanceCounters;
  return administer(ctx, call);
}

Status ClusterInstance::listClientsInCluster(CallCtx* ctx, RuxArray** clients,
                                             RuxArray** servers, RuxArray** clientHosts,
                                             RuxArray** enterTimes) {
  ClusterAdminCall call;
  call.method = method::kListClientsInCluster;
  // Position alone tells the host which output is which, so the order here must match what it
  // fills for this method: clients 0, servers 1, client hosts 2, enter times 3.
  call.arrays[0] = clients;
  call.arrays[1] = servers;
  call.arrays[2] = clientHosts;
  call.arrays[3] = enterTimes;
  return administer(ctx, call);
}

Status ClusterInstance::getClusterServersState(CallCtx* ctx, RuxArray** servers,
                                               RuxArray** states) {
  ClusterAdminCall call;
  call.method = method::kGetClusterServersState;
  // Servers take entry 0 here but entry 1 in the client and session lists; the layout belongs to
  // each method.
  call.arrays[0] = servers;
  call.arrays[1] = states;
  return administer(ctx, call);
}

Status ClusterInstance::listClusterSessions(CallCtx* ctx, RuxString* userFilter,
                                            RuxArray** sessionIds, RuxArray** servers,
                                            RuxArray** owners, RuxArray** inactive) {
  ClusterAdminCall call;
  call.method = method::kListClusterSessions;
  // Passed on as received, null included; no check or filtering happens on this side.
  call.filter = userFilter;
  call.arrays[0] = sessionIds;
  call.arrays[1] = servers;
  call.arrays[2] = owners;
  call.arrays[3] = inactive;
  return administer(ctx, call);
}

Status ClusterInstance::useClusterSession(CallCtx* ctx, RuxUuid serverId, RuxUuid sessionId,
                                          RuxInterface** retval) {
  ClusterAdminCall call;
  call.method = method::kUseClusterSession;
  call.server = serverId;
  call.session = sessionId;
  // The interface comes back through retval, not the arrays, and administer() sets it to null
  // before the host runs.
  call.retval = retval;
  return administer(ctx, call);
}

Status ClusterInstance::useClusterServer(CallCtx* ctx, RuxUuid serverId, RuxInterface** retval) {
  ClusterAdminCall call;
  // Only the server is named here; the session field is left as ClusterAdminCall initialises it.
  call.method = method::kUseClusterServer;
  call.server = serverId;
  call.retval = retval;
  return administer(ctx, call);
}

}  // namespace hq::rux
