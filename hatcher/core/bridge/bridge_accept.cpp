// The Bridge request handler: reads the request, gates it on the host server's state (never on
// the hatcher's own Rux port), under the configuration finds the request's port, and logs the
// client on when it gave a secret. A port
// that lists servers gives the conversation its findServer entry; the own port, which lists none,
// gets the hatcher's own encryption rules and no entry, so that the listener serves the
// ServerHatcher class itself on the connection.
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hatcher/core/start/protocol_bindings.h"

namespace hq {
namespace {

// The lookup of the request's port, with the configuration lock held shared.
Status findPort(HatcherState* state, HatcherConfig* config, BridgeConversation* conversation) {
  HostLock* portLock = config->listenPortLock;
  if (Status status = portLock->hqLockAcquire(0, 1)) return status;
  const uint16_t number = conversation->connection->localPort;
  const ListenPort* port = shtcListenPortFind(config, number);
  if (port && port->servers) {
    conversation->state = state;
    conversation->generation = state->generation.load();
    conversation->server = port->servers;
    conversation->findServer = shtcBridgeFindServer;
  }
  if (port && number == config->operatorPort) shtcBridgeTakeEncryption(conversation, config->operatorEncryption);
  portLock->hqLockRelease();
  if (!port) shtcBridgeRefuse(state, conversation, SHTC_E_NOT_ACCEPTING_WORK);
  return HQ_OK;
}

}  // namespace

void shtcBridgeTakeEncryption(BridgeConversation* conversation, const EncryptionSettings& settings) {
  conversation->encryptionLevel = settings.requiredLevel;
  conversation->algorithmCount = settings.algorithmCount;
  conversation->algorithms = settings.algorithms;
  conversation->encoded = settings.encodedList;
  conversation->encodedSize = settings.encodedListSize;
}

Status shtcBridgeAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* state = static_cast<HatcherState*>(binding->context);
  if (!state->listener) return HQ_OK;
  if (Status status = state->listener->readRequest(connection)) return status;
  BridgeConversation* conversation = connection->bridge;
  // The configuration is read only under its lock: whether the port is the own one, which is
  // never gated, is known once the lock is held.
  Status status = state->configLock->hqLockAcquire(0, 0);
  if (status == HQ_OK && !state->config) {
    state->configLock->hqLockRelease();
    status = SHTC_E_NOT_ACCEPTING_WORK;
  }
  if (status != HQ_OK) {
    shtcBridgeRefuse(state, conversation, status);
    return status;
  }
  HatcherConfig* config = state->config;
  if (connection->localPort != config->operatorPort) status = shtcBridgeStateGate(state);
  if (status != HQ_OK) {
    // A paused or stopping server tells the client why: the conversation holds the refusal and
    // the listener sends it, which it does not for a request whose handler failed.
    state->configLock->hqLockRelease();
    shtcBridgeRefuse(state, conversation, status);
    return HQ_OK;
  }
  status = findPort(state, config, conversation);
  state->configLock->hqLockRelease();
  // The logon may take a while (PAM): it runs without the configuration lock, before findServer,
  // which only a port that lists servers gets. A failed conversation is refused as it stands.
  if (status == HQ_OK && conversation->findServer && !conversation->finalStatus)
    if (Status refused = shtcBridgeClientLogin(state, conversation)) shtcBridgeRefuse(state, conversation, refused);
  return status;
}

}  // namespace hq
