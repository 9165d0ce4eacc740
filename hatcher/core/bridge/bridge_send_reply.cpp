// The reply entry of a client of a cluster: asks the load balancer and, when the client's server
// is elsewhere, answers with where it is, in the form the client reads (host and port, or an
// IPv4 address and port); a client that cannot follow a redirect is refused.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/bridge/bridge_reply.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Bytes of an old request that choose the reply form.
constexpr uint32_t kNoRedirectAt = 29;
constexpr uint8_t kNoRedirect = 9;
constexpr uint32_t kHostFormAt = 31;
constexpr uint8_t kHostForm = 1;

Status refuse(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx, Status status) {
  if (ctx && ctx->sink)
    hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, status, shtcBridgeShownPeer(state, conversation));
  shtcBridgeFail(conversation, status);
  return status;
}

Status sendHostPort(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx,
                    const BridgeChoice& choice) {
  Status status = shtcBridgeReplyHostPort(conversation, ctx, choice.host, choice.hostLength, choice.port);
  if (status == HQ_E_NO_MORE) HQ_LOG_TEXT(state->logger, LOG_TRACE, "Redirect message sent to client");
  return status;
}

Status sendAddress(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx,
                   const BridgeChoice& choice) {
  uint8_t octets[4];
  Status status = shtcBridgeHostIPv4(state, choice.host, choice.hostLength, octets);
  if (status != HQ_OK) {
    if (status != HQ_E_HOST_LOOKUP_QUIET && ctx && ctx->sink) hqSinkPostMsg(ctx->sink, HQ_SEV_2, status);
    return refuse(state, conversation, ctx, SHTC_E_REDIRECT_SEND_2);
  }
  return shtcBridgeReplyAddress(conversation, octets, static_cast<uint16_t>(choice.port));
}

Status answer(BridgeEntryHold& hold, BridgeConversation* conversation, CallCtx* ctx) {
  HatcherState* state = hold.state;
  ServerDef* server = hold.server;
  BridgeChoice choice;
  Status status = shtcBridgeAskBalancer(conversation, ctx, server, conversation->resource,
                                        static_cast<uint32_t>(conversation->resourceLength), nullptr,
                                        &choice);
  if (status != HQ_OK) return status;
  if (shtcBridgeChoiceIsServer(choice, server) && shtcBridgeChoiceOnServerPort(choice, server) &&
      shtcBridgeHostIsLocal(state, choice.host, choice.hostLength))
    return HQ_OK;  // the server is here: the launch goes on
  ServerDef* inHand = server;
  if (ServerDef* other = shtcBridgeSamePortServer(hold.config, server, choice)) inHand = other;
  shtcBridgeLogRedirect(state, conversation, choice);
  if (conversation->versionMajor >= 2) {
    if (!shtcBridgeNoRedirect(conversation)) return sendHostPort(state, conversation, ctx, choice);
    return inHand->portSlotCount == 0 ? HQ_OK : refuse(state, conversation, ctx, SHTC_E_REDIRECT_SEND);
  }
  if (shtcBridgePacketByte(conversation, kHostFormAt) == kHostForm)
    return sendHostPort(state, conversation, ctx, choice);
  if (shtcBridgePacketByte(conversation, kNoRedirectAt) == kNoRedirect)
    return refuse(state, conversation, ctx, SHTC_E_REDIRECT_SEND);
  return sendAddress(state, conversation, ctx, choice);
}

}  // namespace

Status shtcBridgeSendReply(BridgeConversation* conversation, CallCtx* ctx) {
  BridgeEntryHold hold;
  Status status = HQ_OK;
  if (!shtcBridgeEntryOpen(conversation, ctx, BridgeEntryKind::SendReply, &hold, &status)) return status;
  // An old client of a server without port slots that takes no host form is launched here.
  if (conversation->versionMajor < 2 && shtcBridgePacketByte(conversation, kHostFormAt) != kHostForm &&
      hold.server->portSlotCount == 0) {
    shtcBridgeEntryClose(&hold);
    return HQ_OK;
  }
  if (!shtcBridgeEntryLock(conversation, ctx, BridgeEntryKind::SendReply, &hold, &status)) return status;
  status = shtcBridgeBalancingCheck(hold.state, hold.server, ctx);
  if (status == HQ_OK) status = shtcBridgeClassCheck(hold.state, hold.server, conversation);
  if (status == HQ_OK) status = answer(hold, conversation, ctx);
  shtcBridgeEntryClose(&hold);
  return status;
}

}  // namespace hq
