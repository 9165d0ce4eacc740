// Reaching a peer or a member as the caller: the caller's own stored login when clusters came
// from the metadata server and it holds one, else this hatcher's peer login, and never the
// trusted-connection option of the stored URI, which would let the peer take the caller for the
// hatcher itself.
#include <string>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/processor/adapter/lb_adapter.h"
#include "balancer/processor/peers/lb_join_texts.h"
#include "balancer/processor/peers/lb_peer_credentials.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hq/cluster_admin.h"
#include "hq/rux_remote.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The session's user as (first, second): "DOMAIN\user" and "user@domain" give the domain first.
std::u16string callerText(CallCtx* ctx) {
  uint32_t length = 0;
  const char16_t* user = ctx->session ? ctx->session->userName(&length) : nullptr;
  const std::u16string_view name = user ? std::u16string_view(user, length) : std::u16string_view();
  if (size_t slash = name.find(u'\\'); slash != std::u16string_view::npos)
    return lbAdapterCallerText(name.substr(0, slash), name.substr(slash + 1));
  if (size_t at = name.rfind(u'@'); at != std::u16string_view::npos)
    return lbAdapterCallerText(name.substr(at + 1), name.substr(0, at));
  return lbAdapterCallerText({}, name);
}

// The caller's stored credentials when clusters are loaded by id and the metadata holds them;
// else the hatcher's own peer login (empty when it has none).
Status credentialsFor(LbCluster* cluster, CallCtx* ctx, LbPeerCredentials* out) {
  LbProcessor* processor = cluster->processor;
  if (processor->loadMode == LB_LOAD_BY_ID) {
    const std::u16string login = callerText(ctx);
    if (!login.empty() && lbalgBuildCredentials(processor, ctx, login.data(), uint32_t(login.size()), &out->text,
                                                &out->length) == HQ_OK && out->text)
      return HQ_OK;
    lbalgFreeCredentials(processor, out->text, out->length);
    out->text = nullptr;
    out->length = 0;
  }
  return lbPeerBuildCredentials(processor, ctx, cluster, out);
}

void logNoInterface(LbCluster* cluster, const std::u16string& uri) {
  HQ_LOG_MSG(cluster->processor->runtimeLogger, LOG_INFO, LB_MSG_NO_INTERFACE, uri.c_str(),
             std::u16string(lbClusterName(cluster), size_t(lbClusterNameUnits(cluster))).c_str(),
             lbTextOf(cluster->id));
}

// This process as the peer: its Server Hatcher, or in a "Server" cluster the local peer's object.
Status connectLocal(LbCluster* cluster, CallCtx* ctx, LbAdminLink** out) {
  if (cluster->peerObject == LB_PEER_OBJECT_SERVER) {
    RuxInterface* own = cluster->localPeer ? cluster->localPeer->remote : nullptr;
    if (!own) return lbAdapterFail(ctx, LB_E_NO_INTERFACE);
    own->addRef(ctx, nullptr);
    *out = lbAdapterLinkFor(own);
  } else {
    *out = lbAdapterHatcherLink(cluster->processor->adminObject, clusteradmin::kHatcherInformation2);
    if (!*out && !cluster->processor->adminObject) return lbAdapterFail(ctx, LB_E_NO_INTERFACE);
  }
  return *out ? HQ_OK : lbAdapterFail(ctx, HQ_E_NOMEM);
}

}  // namespace

Status lbAdapterConnectAsCaller(LbCluster* cluster, CallCtx* ctx, bool local, std::u16string_view uri,
                                LbAdminLink** out) {
  *out = nullptr;
  if (local) return connectLocal(cluster, ctx, out);
  if (uri.empty()) return lbAdapterFail(ctx, LB_E_NO_INTERFACE);
  const std::u16string bound = lbAdapterStripTrusted(uri);
  LbPeerCredentials credentials(cluster->processor);
  Status status = credentialsFor(cluster, ctx, &credentials);
  RuxRemoteInterface* remote = nullptr;
  if (status == HQ_OK) {
    RuxBindOptions options;
    options.timeoutMs = LB_ADAPTER_CALL_TIMEOUT_MS;
    status = ctx->ctxOps->bindUri(ctx, bound.data(), uint32_t(bound.size()), credentials.text, credentials.length,
                                  &options, &remote);
  }
  if (status != HQ_OK || !remote) {
    logNoInterface(cluster, bound);
    return lbAdapterFail(ctx, LB_E_NO_INTERFACE);
  }
  *out = lbAdapterLinkFor(remote);
  return *out ? HQ_OK : lbAdapterFail(ctx, HQ_E_NOMEM);
}

}  // namespace hq
