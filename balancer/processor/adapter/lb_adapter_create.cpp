// Making a cluster's administration adapter: the caller must hold the administer permission on
// the cluster's logical server, or be an authenticated peer of the cluster (never everyone, even
// where peers' identities are not checked). On a child peer the parent's cluster object is bound
// as the caller, so that every operation works on the parent's view of the members.
#include <cstring>
#include <string>

#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_lock.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hatcher/config/logical_server_def.h"
#include "hq/cluster_admin.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

constexpr std::u16string_view kReferencePrefix = u"KvtOBJ:LogicalServer/";

void logRefusal(Logger* logger, Status status) {
  HQ_LOG_MSG_ERROR(logger, LOG_ERROR, status);
  HQ_LOG_MSG(logger, LOG_ERROR, status);
}

// HQ_OK with *granted set when the session grants administer on the cluster's logical server.
Status askPermission(LbCluster* cluster, CallCtx* ctx, bool* granted) {
  *granted = false;
  RuxAuthorization* authorization = ctx->session ? ctx->session->authorization() : nullptr;
  const LogicalServerDef* definition = cluster->definition;
  if (!authorization || !definition) return HQ_OK;
  RuxString* reference = nullptr;
  const uint32_t units = uint32_t(kReferencePrefix.size() + definition->idLength);
  Status status = ctx->ctxOps->newString(ctx, 1, units, &reference);
  if (status != HQ_OK) return status;
  std::memcpy(reference->text(), kReferencePrefix.data(), kReferencePrefix.size() * sizeof(char16_t));
  if (definition->idLength)
    std::memcpy(reference->text() + kReferencePrefix.size(), definition->id, definition->idLength * sizeof(char16_t));
  uint32_t count = 1;
  status = authorization->checkPermission(ctx, RUX_PERM_ADMINISTER, &reference, &count);
  ctx->ctxOps->freeString(ctx, 1, reference);
  *granted = status == HQ_OK && count > 0;
  return status;
}

Status authorize(LbCluster* cluster, CallCtx* ctx) {
  bool granted = false;
  Status status = askPermission(cluster, ctx, &granted);
  if (status == HQ_OK && !granted && !lbCheckPeerIdentity(cluster, ctx)) status = HQ_E_CLUSTER_ADMIN_601;
  if (status != HQ_OK) {
    logRefusal(cluster->processor->runtimeLogger, status);
    return lbAdapterFail(ctx, status);
  }
  return HQ_OK;
}

// The parent peer's URI when another hatcher is the parent; empty when this one leads.
std::u16string parentUri(LbCluster* cluster, bool* child) {
  LbClusterLockHold hold(cluster, false);
  const LbPeer* parent = cluster->parentPeer;
  *child = parent && !parent->isLocal && parent != cluster->localPeer;
  return *child && parent->uri.text ? std::u16string(parent->uri.text, size_t(parent->uri.length)) : std::u16string();
}

// The parent's LoadBalanceAdministration and its ClusterAdministration of this cluster: in a
// cluster of hatchers through the cluster object GetClusterInstance hands out, in a cluster of
// servers from the parent server itself.
Status bindParent(LbAdapter* adapter, CallCtx* ctx, const std::u16string& uri) {
  LbLinkHold root(ctx);
  Status status = lbAdapterConnectAsCaller(adapter->cluster, ctx, false, uri, root.out());
  if (status == HQ_OK) status = root.get()->query(ctx, clusteradmin::kLoadBalanceAdministration, &adapter->parentAdmin);
  if (status != HQ_OK) return status;
  if (adapter->cluster->peerObject == LB_PEER_OBJECT_SERVER)
    return adapter->parentAdmin->query(ctx, clusteradmin::kClusterAdministration, &adapter->parentCluster);
  LbLinkHold information(ctx);
  status = adapter->parentAdmin->query(ctx, clusteradmin::kHatcherInformation2, information.out());
  RuxString* name = nullptr;
  if (status == HQ_OK) status = ctx->ctxOps->newString(ctx, 1, uint32_t(adapter->clusterName.size()), &name);
  if (status != HQ_OK) return status;
  if (!adapter->clusterName.empty())
    std::memcpy(name->text(), adapter->clusterName.data(), adapter->clusterName.size() * sizeof(char16_t));
  RuxInterface* object = nullptr;
  ArgCell cells[2] = {ruxArgCell<RUX_ARG_STRING>(name), ruxArgCell<RUX_ARG_INTERFACE_OUT>(&object)};
  status = information.get()->call(ctx, LB_HATCHER_GET_CLUSTER_INSTANCE, cells, 2);
  ctx->ctxOps->freeString(ctx, 1, name);
  if (status != HQ_OK) return status;
  adapter->remoteClusterObject = information.get()->adopt(object);
  if (!adapter->remoteClusterObject) return HQ_E_NOMEM;
  return adapter->remoteClusterObject->query(ctx, clusteradmin::kClusterAdministration, &adapter->parentCluster);
}

void closeLinks(LbAdapter* adapter, CallCtx* ctx) {
  for (LbAdminLink** link : {&adapter->parentCluster, &adapter->remoteClusterObject, &adapter->parentAdmin}) {
    if (*link) (*link)->close(ctx);
    *link = nullptr;
  }
}

}  // namespace

Status lbAdapterCreate(LbCluster* cluster, CallCtx* ctx, LbClusterAdapter** out) {
  LbProcessor* processor = cluster->processor;
  if (!out) {
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, HQ_E_INVALID_ARG);
    return HQ_E_INVALID_ARG;
  }
  *out = nullptr;
  if (Status status = authorize(cluster, ctx)) return status;
  auto* adapter = lbPoolNew<LbAdapter>(processor->pool);
  if (!adapter) {
    HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, HQ_E_NOMEM);
    return lbAdapterFail(ctx, HQ_E_NOMEM);
  }
  adapter->processor = processor;
  adapter->cluster = cluster;
  adapter->clusterId.assign(lbTextOf(cluster->id), size_t(lbTextUnits(cluster->id)));
  adapter->clusterName.assign(lbClusterName(cluster), size_t(lbClusterNameUnits(cluster)));
  bool child = false;
  const std::u16string uri = parentUri(cluster, &child);
  if (child) {
    if (Status status = bindParent(adapter, ctx, uri)) {
      HQ_LOG_MSG(processor->runtimeLogger, LOG_ERROR, status);
      closeLinks(adapter, ctx);
      lbPoolDelete(processor->pool, adapter);
      return lbAdapterFail(ctx, status);
    }
  }
  *out = adapter;
  return HQ_OK;
}

// The parent's references are let go in a context of the adapter's own: the caller's may be over.
void LbAdapter::release() {
  if (parentAdmin || parentCluster || remoteClusterObject) {
    RuxFactoryCell cell{processor->sessionFactory, processor->pool};
    BoundCallCtx bound(&cell);
    closeLinks(this, bound.status() == HQ_OK ? bound.get() : nullptr);
  }
  lbPoolDelete(processor->pool, this);
}

}  // namespace hq
