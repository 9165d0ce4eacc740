// The relisten entry: a port paused for one client listens again when the conversation ended
// without a launched server taking the port over.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"

namespace hq {

void shtcBridgeRelisten(BridgeConversation* conversation) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  // Under another configuration the paused port is gone with the one that paused it.
  if (shtcBridgeGenerationCheck(state, conversation) != HQ_OK) return;
  const auto* server = static_cast<const ServerDef*>(conversation->server);
  if (server && server->listenPort) shtcListenPortReturn(state, server->listenPort, server);
  state->configLock->hqLockRelease();
}

}  // namespace hq
