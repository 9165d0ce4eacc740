// The clientAttach entry of an old client of a cluster whose server was obtained: the cluster's
// load balancer is told of a process and of its client's end under one fresh id.
#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {

void shtcBridgeClientAttach(BridgeConversation* conversation) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  if (Status status = shtcBridgeGenerationCheck(state, conversation)) {
    shtcBridgeRefuse(state, conversation, status);
    return;
  }
  BridgeEntryHold hold;
  hold.state = state;
  hold.config = state->config;
  hold.server = static_cast<ServerDef*>(conversation->server);
  uint8_t id[16];
  Status status = state->kernel->hqUuidCreate(id);
  if (status != HQ_OK && status != HQ_W_UUID) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    shtcBridgeEntryClose(&hold);
    return;
  }
  if (!shtcBridgeEntryLock(conversation, nullptr, BridgeEntryKind::Launch, &hold, &status)) return;
  if (LbServerEntries* balancer = hold.server->lbServer)
    if (balancer->lbServerAddProcess(state->sink, id) == HQ_OK)
      balancer->lbServerClientDisconnect(state->sink, id);
  shtcBridgeEntryClose(&hold);
}

}  // namespace hq
