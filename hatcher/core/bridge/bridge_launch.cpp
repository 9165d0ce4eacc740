// The obtainServer entry that launches a server for the Bridge client here, and the local launch
// the redirect check falls back to.
#include <atomic>
#include <cstring>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_launch_client.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_service.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// A definition that names who its servers run as (or a multi-user or pooled one, which never
// runs as its client) launches without the client's identity.
bool launchesAsClient(ServerDef* server) {
  const LogicalServerDef* logical = server->logicalServer;
  if (server->portSlotCount > 0 || (logical && logical->pooled) || server->launchAsSessionUser)
    return false;
  return std::atomic_ref<char16_t*>(server->launchUser).load() == nullptr;
}

// A client that did not prove who it is cannot have a server started under its identity.
Status refuseUnauthenticated(HatcherState* state, CallCtx* ctx, const ServerDef* server) {
  const int nameLength = static_cast<int>(server->nameLength);
  const int idLength = static_cast<int>(server->idLength);
  // Posted for the client, whose refusal the listener logs once with its address.
  HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_USER_REFUSED, nameLength, server->name, idLength,
             server->id);
  if (ctx && ctx->sink)
    hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, SHTC_MSG_USER_REFUSED, nameLength, server->name, idLength,
                  server->id);
  return SHTC_E_USER_REFUSED;
}

}  // namespace

Status shtcBridgeLaunchHere(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                            const char16_t* host, uint32_t hostLength) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  if (!conversation->identity && launchesAsClient(server))
    return refuseUnauthenticated(state, ctx, server);
  if (shtcBridgeLaunchAside(conversation, server, host, hostLength)) return HQ_E_BRIDGE_PARKED;
  return shtcBridgeLaunchNow(conversation, ctx, server, host, hostLength);
}

Status shtcBridgeLaunchNow(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                           const char16_t* host, uint32_t hostLength) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  conversation->handOverTimeoutMs = server->launchTimeoutMs;
  BridgeLaunchClient client(state, conversation, ctx, server);
  LaunchArgs args{};
  args.client = &client;
  args.host = host;
  args.hostLength = host ? hostLength : 0;
  uint8_t key[16] = {};
  Status status = server->launchService
                      ? shtcLaunch(server->launchService, &args, key, ctx ? ctx->sink : state->sink)
                      : HQ_E_NOT_SUPPORTED;
  if (status == HQ_OK) {
    conversation->relisten = nullptr;  // the launched server's end opens the port again
    std::memcpy(conversation->launchedKey, key, sizeof key);
    conversation->handOverTimedOut = shtcBridgeHandOverTimedOut;
    return HQ_OK;
  }
  const LogicalServerDef* logical = server->logicalServer;
  // A refusal for want of a reconnect port says so: no server ended.
  if (logical && logical->isLoadBalanced && status != LB_E_NO_HOST_FOR_REQUEST &&
      status != SHTC_E_USER_REFUSED && status != HQ_E_LB_NO_RECONNECT_PORTS) {
    status = HQ_E_SERVER_ENDED;
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
  }
  return status;
}

Status shtcBridgeLaunch(BridgeConversation* conversation, CallCtx* ctx) {
  BridgeEntryHold hold;
  Status status = HQ_OK;
  if (!shtcBridgeEntryOpen(conversation, ctx, BridgeEntryKind::Launch, &hold, &status) ||
      !shtcBridgeEntryLock(conversation, ctx, BridgeEntryKind::Launch, &hold, &status))
    return status;
  HatcherState* state = hold.state;
  ServerDef* server = hold.server;
  status = shtcBridgeClassCheck(state, server, conversation);
  if (status == HQ_OK) status = shtcBridgeAccessCheck(state, conversation, ctx, server);
  if (status == HQ_OK) {
    // A grid cluster's client that cannot follow a redirect is served by a server on this host.
    const LogicalServerDef* logical = server->logicalServer;
    const bool here = logical && logical->isLoadBalanced && logical->gridLaunch && shtcBridgeNoRedirect(conversation);
    HatcherConfig* config = hold.config;
    status = shtcBridgeLaunchHere(conversation, ctx, server, here ? config->hostName : nullptr,
                                  here ? static_cast<uint32_t>(config->hostNameLength) : 0);
  }
  shtcBridgeEntryClose(&hold);
  return status;
}

}  // namespace hq
