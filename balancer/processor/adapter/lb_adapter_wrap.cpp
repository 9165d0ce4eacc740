// One member, or one session of a member, wrapped in a new ClusterServer or ClusterSession
// component: made by class id, initialised with the cluster, its "ClusterAdminObjs" map and the
// member's own object, and handed out as the class's interface. A member the cluster does not
// know makes no component.
#include <string>

#include "balancer/processor/adapter/lb_adapter.h"
#include "hq/cluster_admin.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

namespace method = clusteradmin::method;

// Makes the component around `wrapped` (the adapter holds a use of it across the init) and hands
// out its interface `iid`; a component that cannot be handed out is ended again.
Status wrap(LbCluster* cluster, CallCtx* ctx, const RuxUuid& clsid, const RuxUuid& iid, LbAdminLink* wrapped,
            RuxInterface** out) {
  CompRef* ref = nullptr;
  Status status = ctx->objOps->createByClsid(ctx, &clsid, &ref);
  if (status != HQ_OK || !ref) return status != HQ_OK ? status : HQ_E_RUX_CLASS_NOT_REGISTERED;
  RuxInterface* reference = wrapped->reference();
  if (reference) reference->addRef(ctx, nullptr);
  ClusterInitRecord record{cluster, cluster->adminObjects, reference};
  status = ref->classObject->init(ref, ctx, &record);
  if (reference) reference->release(ctx, nullptr);
  if (status == HQ_OK) status = ctx->ctxOps->queryInterfaceOut(ref, ctx, &iid, out);
  if (status != HQ_OK) {
    *out = nullptr;
    ref->classObject->finalRelease(ctx, ref);
    return status;
  }
  if (ref->useCount.fetch_sub(1) == 1) ctx->objOps->destroyCompRef(ctx, ref);
  return HQ_OK;
}

// A member by its UUID, a process instance's too: the members a hatcher launches per client are
// listed by their process instances, and a session lives in one of them. The zero UUID is no
// member's: a member listed without one is not named by it.
const LbMemberView* findMember(const LbClusterView& view, const RuxUuid& uuid) {
  if (uuid == RuxUuid{}) return nullptr;
  for (const LbMemberView& member : view.members)
    if (member.uuid == uuid) return &member;
  return nullptr;
}

}  // namespace

Status LbAdapter::getServer(CallCtx* ctx, const RuxUuid& member, RuxInterface** out) {
  *out = nullptr;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Attempting to get interface to server in cluster %.*s (%s).",
              int(clusterName.size()), clusterName.c_str(), clusterId.c_str());
  LbLinkHold wrapped(ctx);
  Status status = HQ_OK;
  if (parentCluster) {
    RuxInterface* server = nullptr;
    ArgCell cells[2] = {ruxArgCell<RUX_ARG_UUID>(member), ruxArgCell<RUX_ARG_INTERFACE_OUT>(&server)};
    status = parentCluster->call(ctx, method::kUseClusterServer, cells, 2);
    if (status == HQ_OK) wrapped.reset(parentCluster->adopt(server));
  } else {
    LbClusterView view;
    lbAdapterViewCluster(cluster, &view);
    const LbMemberView* found = findMember(view, member);
    if (!found) return lbAdapterFail(ctx, HQ_E_CLUSTER_SERVER_NO_ADMIN);
    if (connectMember(ctx, view, *found, wrapped.out()) != HQ_OK) {
      HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, LB_MSG_INSTANCE_CONNECT, clusterName.c_str(), found->host.c_str(),
                 found->port, found->name.c_str());
      return lbAdapterFail(ctx, HQ_E_CLUSTER_SESSION_NO_ADMIN);
    }
  }
  if (status == HQ_OK && !wrapped.get()) status = HQ_E_RUX_NO_INTERFACE;
  if (status == HQ_OK)
    status = wrap(cluster, ctx, clusteradmin::kClusterServerClass, clusteradmin::kClusterServer, wrapped.get(), out);
  return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
}

Status LbAdapter::getSession(CallCtx* ctx, const RuxUuid& member, const RuxUuid& session, RuxInterface** out) {
  *out = nullptr;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG, "Attempting to get interface to session in cluster %.*s (%s).",
              int(clusterName.size()), clusterName.c_str(), clusterId.c_str());
  LbLinkHold wrapped(ctx);
  Status status = HQ_OK;
  RuxInterface* object = nullptr;
  if (parentCluster) {
    ArgCell cells[3] = {ruxArgCell<RUX_ARG_UUID>(member), ruxArgCell<RUX_ARG_UUID>(session),
                        ruxArgCell<RUX_ARG_INTERFACE_OUT>(&object)};
    status = parentCluster->call(ctx, method::kUseClusterSession, cells, 3);
    if (status == HQ_OK) wrapped.reset(parentCluster->adopt(object));
  } else {
    LbClusterView view;
    lbAdapterViewCluster(cluster, &view);
    const LbMemberView* found = findMember(view, member);
    if (!found) return lbAdapterFail(ctx, HQ_E_CLUSTER_ADMIN_NOT_SUPPORTED);
    LbLinkHold administration(ctx);
    if (connectMember(ctx, view, *found, administration.out()) != HQ_OK) {
      HQ_LOG_MSG(processor->runtimeLogger, LOG_WARN, LB_MSG_INSTANCE_CONNECT, clusterName.c_str(), found->host.c_str(),
                 found->port, found->name.c_str());
      return lbAdapterFail(ctx, HQ_E_CLUSTER_SESSION_NOT_FOUND);
    }
    LbLinkHold sessions(ctx);
    status = administration.get()->query(ctx, clusteradmin::kServerSessions, sessions.out());
    ArgCell cells[2] = {ruxArgCell<RUX_ARG_UUID>(session), ruxArgCell<RUX_ARG_INTERFACE_OUT>(&object)};
    if (status == HQ_OK) status = sessions.get()->call(ctx, method::kUseSession, cells, 2);
    if (status == HQ_OK) wrapped.reset(sessions.get()->adopt(object));
  }
  if (status == HQ_OK && !wrapped.get()) status = HQ_E_RUX_NO_INTERFACE;
  if (status == HQ_OK)
    status = wrap(cluster, ctx, clusteradmin::kClusterSessionClass, clusteradmin::kClusterSession, wrapped.get(), out);
  return status == HQ_OK ? HQ_OK : lbAdapterFail(ctx, status);
}

}  // namespace hq
