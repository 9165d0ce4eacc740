// The start every launch, redirect and reply entry makes (the state gate, the generation check,
// the application-server lock), with the refusals of each kind of entry, and the two checks of
// the chosen definition.
#include <cstring>
#include <string>

#include "hatcher/config/build/known_server_kinds.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/activity/launched_servers.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

// Launch and the redirect check leave the messages in a reply sink; the reply entry in its call
// context's sink. A launch run aside only posts them: its parked conversation is refused once
// its entry runs again.
void refuseStart(HatcherState* state, BridgeConversation* conversation, CallCtx* ctx,
                 BridgeEntryKind kind, Status status) {
  StatusSink* sink = ctx ? ctx->sink : nullptr;
  if (kind == BridgeEntryKind::LaunchAside) shtcBridgeRefusalPost(state, sink, status);
  else if (kind != BridgeEntryKind::SendReply) shtcBridgeRefuse(state, conversation, status);
  else shtcBridgeRefuseTo(state, conversation, sink, status);
}

}  // namespace

Status shtcBridgeGenerationCheck(HatcherState* state, const BridgeConversation* conversation) {
  if (Status status = state->configLock->hqLockAcquire(0, 0)) return status;
  // Exact equality: a generation is a time stamp that every load changes.
  if (state->config && conversation->generation == state->generation.load()) return HQ_OK;
  state->configLock->hqLockRelease();
  return SHTC_E_NOT_ACCEPTING_WORK;
}

bool shtcBridgeEntryOpen(BridgeConversation* conversation, CallCtx* ctx, BridgeEntryKind kind,
                         BridgeEntryHold* hold, Status* result) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  hold->state = state;
  if ((*result = shtcBridgeStateGate(state)) != HQ_OK) return false;
  Status status = shtcBridgeGenerationCheck(state, conversation);
  if (status == HQ_OK) {
    hold->config = state->config;
    hold->server = static_cast<ServerDef*>(conversation->server);
    return true;
  }
  refuseStart(state, conversation, ctx, kind, status);
  *result = kind == BridgeEntryKind::Launch   ? HQ_OK
            : kind == BridgeEntryKind::SendReply ? SHTC_E_NOT_ACCEPTING_WORK
                                                 : status;
  return false;
}

bool shtcBridgeEntryLock(BridgeConversation* conversation, CallCtx* ctx, BridgeEntryKind kind,
                         BridgeEntryHold* hold, Status* result) {
  ServerDef* server = hold->server;
  if (shtcAppServerLock(hold->config, &server, 0, &hold->appLocked) == HQ_OK && server) {
    hold->server = server;
    conversation->server = server;
    return true;
  }
  if (hold->appLocked) shtcAppServerUnlock(0, server);
  hold->appLocked = 0;
  refuseStart(hold->state, conversation, ctx, kind, SHTC_E_NOT_ACCEPTING_WORK);
  shtcBridgeEntryClose(hold);
  *result = SHTC_E_NOT_ACCEPTING_WORK;
  return false;
}

void shtcBridgeEntryClose(BridgeEntryHold* hold) {
  if (hold->appLocked) shtcAppServerUnlock(0, hold->server);
  hold->appLocked = 0;
  if (hold->config) hold->state->configLock->hqLockRelease();
  hold->config = nullptr;
}

Status shtcBridgeBalancingCheck(HatcherState* state, const ServerDef* server, CallCtx* ctx) {
  const LogicalServerDef* logical = server->logicalServer;
  if (server->defined && (!logical || logical->usable)) return HQ_OK;
  const std::u16string id(server->id ? server->id : u"", server->idLength);
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_E_BRIDGE_32F, id.c_str());
  if (ctx && ctx->sink) hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, SHTC_E_BRIDGE_32F, id.c_str());
  return SHTC_E_BRIDGE_32E;
}

Status shtcBridgeClassCheck(HatcherState* state, const ServerDef* server,
                            const BridgeConversation* conversation) {
  const BridgeRequestDetails* details = conversation->details;
  if (!details) return HQ_OK;
  char16_t requested[kGuidTextLength];
  if (details->classIdGiven) {
    Guid guid;
    std::memcpy(&guid, details->classId, sizeof guid);
    hqGuidToText16(&guid, requested);
  }
  const uint8_t matches = shtcServerClassMatchesClass(
      state->logger, server->classId, textLength(server->classId),
      details->classIdGiven ? requested : nullptr, details->classIdGiven ? kGuidTextLength : 0);
  return matches ? HQ_OK : SHTC_E_BRIDGE_32E;
}

}  // namespace hq
