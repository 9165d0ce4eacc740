// Who may act as a peer of a cluster. Every hatcher of a cluster logs in to the others as the
// cluster's UserID, so a remote caller is a peer when its session's user is that account, in the
// form the UserID is written in. Calls made in this process are the processor's own, and so are
// those of a process of this machine that runs as srvhatch's own user: the kernel vouches for it
// on the local socket, and that user could act as srvhatch anyway.
#include <unistd.h>

#include <string_view>

#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hq/rux.h"

namespace hq {
namespace {

// The session's user split into its account and its domain: "DOMAIN\user" and "user@domain"
// carry one, a plain name none.
struct CallerName {
  std::u16string_view user;
  std::u16string_view domain;
};

CallerName splitCaller(std::u16string_view name) {
  if (size_t slash = name.find(u'\\'); slash != std::u16string_view::npos)
    return {name.substr(slash + 1), name.substr(0, slash)};
  if (size_t at = name.rfind(u'@'); at != std::u16string_view::npos)
    return {name.substr(0, at), name.substr(at + 1)};
  return {name, {}};
}

// Whether the caller, joined in the form the UserID is written in, is the UserID unit for unit.
bool sameAccount(const CallerName& caller, std::u16string_view userId) {
  if (caller.domain.empty()) return caller.user == userId;
  const bool atForm = userId.find(u'@') != std::u16string_view::npos;
  const std::u16string_view first = atForm ? caller.user : caller.domain;
  const std::u16string_view second = atForm ? caller.domain : caller.user;
  return userId.size() == first.size() + 1 + second.size() && userId.substr(0, first.size()) == first &&
         userId[first.size()] == (atForm ? u'@' : u'\\') && userId.substr(first.size() + 1) == second;
}

}  // namespace

uint8_t lbCallerAdministers(CallCtx* ctx) {
  if (!ctx || !ctx->session) return 0;
  RuxAuthorization* authorization = ctx->session->authorization();
  uint8_t administrator = 0;
  return authorization && authorization->authorizeCall(ctx, &administrator, ctx->session) == HQ_OK &&
         administrator;
}

uint8_t lbCheckPeerCaller(LbProcessor* processor, LbCluster* cluster, CallCtx* ctx) {
  return processor->checkPeerIdentity ? lbCheckPeerIdentity(cluster, ctx) : 1;
}

uint8_t lbCheckPeerIdentity(LbCluster* cluster, CallCtx* ctx) {
  // A call that did not come over a connection is this process's own.
  if (!ctx || ctx->connectionId == 0) return 1;
  if (!ctx->session) return 0;
  const RuxCaller caller = ctx->session->caller();
  if (caller.kind == RuxCallerKind::localSocket && caller.uid == ::geteuid()) return 1;
  if (!cluster || !cluster->userId.text) return 0;
  uint32_t length = 0;
  const char16_t* user = ctx->session->userName(&length);
  if (!user || length == 0) return 0;  // an anonymous caller is nobody's peer
  const std::u16string_view userId(cluster->userId.text, cluster->userId.length);
  return sameAccount(splitCaller({user, length}), userId) ? 1 : 0;
}

}  // namespace hq
