// The obtainServer entry of a version-2 client of a cluster: the load balancer says where the
// client goes; a server here is launched, another host gets the client through the listener's
// redirect answer. A client no server can take yet is parked and the entry runs again later.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/launching/client_identity.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/identity_service.h"
#include "hq/rux.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// A grid cluster's choice of another host stands only when that host runs a Server Hatcher for
// the chosen server; otherwise (also when nobody can tell) the client is served here.
bool gridHostServes(const BridgeEntryHold& hold, CallCtx* ctx, const BridgeChoice& choice) {
  HatcherState* state = hold.state;
  bool available = false;
  if (shtcBridgeGridAvailable(state, hold.config, ctx, choice, &available) != HQ_OK) {
    HQ_LOG_TEXT(state->logger, LOG_TRACE,
                "Unable to determine if remote server hatcher is available for redirection.");
    return false;
  }
  HQ_LOG_TEXT(state->logger, LOG_TRACE, "Remote server hatcher is %savailable for redirection.",
              available ? u"" : u"not ");
  if (available)
    HQ_LOG_TEXT(state->logger, LOG_TRACE,
                "Allowing redirection for grid launch server to proceed due to server hatcher "
                "being available on redirection host %.*s",
                static_cast<int>(choice.hostLength), choice.host);
  return available;
}

// While the balancer places an authenticated client, its identity is in force on the placing
// thread: the grid algorithm's user affinity reads who asks from there. It is ended once the
// choice is made, so nothing of it stays on the listener's thread.
class PlacingIdentity {
 public:
  PlacingIdentity(IdentityService* security, SecurityCredential* credential)
      : security_(credential ? security : nullptr) {
    if (security_ && security_->hqIdAssume(credential) != HQ_OK) security_ = nullptr;
  }
  ~PlacingIdentity() {
    if (security_) security_->hqIdRevert();
  }
  PlacingIdentity(const PlacingIdentity&) = delete;
  PlacingIdentity& operator=(const PlacingIdentity&) = delete;

 private:
  IdentityService* security_;
};

Status askBalancer(BridgeEntryHold& hold, BridgeConversation* conversation, CallCtx* ctx, bool grid,
                   BridgeChoice* choice) {
  PlacingIdentity placing(hold.state->security, conversation->credential);
  return grid ? shtcBridgeAskBalancerOrPark(conversation, ctx, hold.server, conversation->loginName,
                                            static_cast<uint32_t>(conversation->loginNameLength), choice)
              : shtcBridgeAskBalancerOrPark(conversation, ctx, hold.server, conversation->resource,
                                            static_cast<uint32_t>(conversation->resourceLength), choice);
}

const char16_t* textOf(const RuxString* string, uint32_t* units) {
  *units = string ? string->units() : 0;
  return string ? string->text() : nullptr;
}

// The listener's redirect answer. Under Metadata authentication it carries the identity and
// credential the metadata server makes for the client; only an authenticated identity gets them,
// never a login name the client merely claimed.
Status redirect(BridgeEntryHold& hold, BridgeConversation* conversation, CallCtx* ctx,
                const ServerDef* server, const BridgeChoice& choice) {
  HatcherState* state = hold.state;
  shtcBridgeLogRedirect(state, conversation, choice);
  const LogicalServerDef* logical = server->logicalServer;
  RuxString* identity = nullptr;
  RuxString* credential = nullptr;
  if (logical && logical->authService == SHTC_AUTH_METADATA && conversation->identity) {
    if (Status status = shtcResolveClientIdentity(hold.config, ctx, conversation->identity, 0,
                                                  &identity, &credential))
      return status;
  }
  uint32_t identityUnits = 0, credentialUnits = 0;
  const char16_t* identityText = textOf(identity, &identityUnits);
  const char16_t* credentialText = textOf(credential, &credentialUnits);
  HQ_LOG_TEXT(state->logger, LOG_TRACE, "Preparing to send redirect message to client");
  Status status = conversation->redirect(conversation, ctx, choice.serverId, choice.serverIdLength, choice.host,
                                         choice.hostLength, choice.port, identityText, identityUnits,
                                         credentialText, credentialUnits);
  HQ_LOG_TEXT(state->logger, LOG_TRACE, "Redirect message sent to client");
  if (identity) hqRuxFreeString(ctx, identity);
  if (credential) hqRuxFreeString(ctx, credential);
  return status;
}

Status placeClient(BridgeEntryHold& hold, BridgeConversation* conversation, CallCtx* ctx) {
  ServerDef* server = hold.server;
  const LogicalServerDef* logical = server->logicalServer;
  const bool grid = logical && logical->gridLaunch;
  BridgeChoice choice;
  if (Status status = askBalancer(hold, conversation, ctx, grid, &choice)) return status;
  const bool same = shtcBridgeChoiceIsServer(choice, server);
  ServerDef* inHand = server;
  if (!same)
    if (ServerDef* other = shtcBridgeSamePortServer(hold.config, server, choice)) inHand = other;
  const bool onPort = shtcBridgeChoiceOnServerPort(choice, inHand);
  const bool here = (grid && onPort && !gridHostServes(hold, ctx, choice)) ||
                    (same && onPort && shtcBridgeHostIsLocal(hold.state, choice.host, choice.hostLength));
  if (!here) return redirect(hold, conversation, ctx, inHand, choice);
  const bool pooled = inHand->logicalServer && inHand->logicalServer->pooled;
  return shtcBridgeLaunchHere(conversation, ctx, inHand, pooled ? choice.host : nullptr,
                              pooled ? choice.hostLength : 0);
}

}  // namespace

Status shtcBridgeRedirectCheck(BridgeConversation* conversation, CallCtx* ctx) {
  BridgeEntryHold hold;
  Status status = HQ_OK;
  if (!shtcBridgeEntryOpen(conversation, ctx, BridgeEntryKind::RedirectCheck, &hold, &status) ||
      !shtcBridgeEntryLock(conversation, ctx, BridgeEntryKind::RedirectCheck, &hold, &status))
    return status;
  HatcherState* state = hold.state;
  status = shtcBridgeBalancingCheck(state, hold.server, ctx);
  if (status == HQ_OK) status = shtcBridgeClassCheck(state, hold.server, conversation);
  // The same access check as a launch here: a cluster's client is not let past it by a redirect.
  if (status == HQ_OK) status = shtcBridgeAccessCheck(state, conversation, ctx, hold.server);
  if (status == HQ_OK) status = placeClient(hold, conversation, ctx);
  shtcBridgeEntryClose(&hold);
  return status;
}

}  // namespace hq
