// The relisten entry: a port paused for one client listens again when the conversation ended
// without a launched server taking the port over.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/bridge_entry.h"
#include "hatcher/core/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/listen_port.h"
#include "runtime/frame/log.h"

namespace hq {

void shtcBridgeRelisten(BridgeConversation* conversation) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  // Under another configuration the paused port is gone with the one that paused it.
  if (shtcBridgeGenerationCheck(state, conversation) != HQ_OK) return;
  const auto* server = static_cast<const ServerDef*>(conversation->server);
  ListenPort* port = server ? server->listenPort : nullptr;
  if (port && port->portLock && port->portLock->hqLockAcquire(1, 1) == HQ_OK) {
    const char16_t* id = server->id ? server->id : u"";
    HQ_LOG_MSG(state->logger, LOG_TRACE, SHTC_MSG_PORT_324, uint32_t{port->port}, id);
    if (shtcListenPortListenAgain(state, port) != HQ_OK)
      HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PORT_RETURNED, id);
    port->portLock->hqLockRelease();
  }
  state->configLock->hqLockRelease();
}

}  // namespace hq
