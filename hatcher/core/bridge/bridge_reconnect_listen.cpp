// The reply entry of a request that named a reconnect definition: the launched server gets a
// reconnect port, the definition is used up (it serves one reply), and the client is told the
// server's address and that port.
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hatcher/core/bridge/bridge_protocol.h"
#include "hatcher/core/bridge/bridge_reply.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hatcher/launch/children/child_rec.h"

namespace hq {
namespace {

// What the reply needs of the conversation's definition, read while it is known to be on its
// port: another conversation's reply for the same server, or the reconnect methods, may destroy
// it at any time the port list lock is not held.
struct Wanted {
  uint8_t launchedKey[16];
  uint8_t serverUuid[16];
};

bool onPort(const ListenPort* port, const ServerDef* def) {
  for (const ServerDef* server = port ? port->servers : nullptr; server; server = server->next)
    if (server == def) return true;
  return false;
}

Status readWanted(HatcherConfig* config, const BridgeConversation* c, Wanted* wanted) {
  if (Status status = config->listenPortLock->hqLockAcquire(0, 1)) return status;
  const auto* def = static_cast<const ServerDef*>(c->server);
  const bool present = onPort(shtcListenPortFind(config, c->connection->localPort), def);
  if (present) {
    std::memcpy(wanted->launchedKey, def->launchedKey, 16);
    std::memcpy(wanted->serverUuid, def->serverUuid, 16);
  }
  config->listenPortLock->hqLockRelease();
  return present ? HQ_OK : SHTC_E_CONTEXT_503;
}

// The first reconnect definition of the server on the port, taken off the list (held lock).
ServerDef* takeDefinition(HatcherConfig* config, uint16_t number, const uint8_t serverUuid[16]) {
  ListenPort* port = shtcListenPortFind(config, number);
  for (ServerDef* def = port ? port->servers : nullptr; def; def = def->next) {
    if (!def->isReconnect || std::memcmp(def->serverUuid, serverUuid, 16) != 0) continue;
    shtcPortServerRemove(port, def);
    return def;
  }
  return nullptr;
}

void destroyDefinition(ServerDef* def) {
  if (def) def->destroy(def);
}

// The launched server's reported address, copied from the state's pool (an empty text when it
// reported none); under the port list lock, which the caller releases.
Status copyAddress(HatcherState* state, const uint8_t key[16], char16_t** address, uint32_t* length) {
  MapNode* node = state->launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
  if (!node) return SHTC_E_CONTEXT_503;
  const auto* child = static_cast<const ChildRec*>(node->value);
  const uint64_t units = child->executionHost ? child->executionHostLength : 0;
  *length = uint32_t(units);
  *address = static_cast<char16_t*>(state->pool->hqPoolAlloc((units + 1) * sizeof(char16_t), 0));
  if (*address) {
    if (units) std::memcpy(*address, child->executionHost, units * sizeof(char16_t));
    (*address)[units] = 0;
  }
  state->launchedServers->hqMapUnhold(node);
  return *address ? HQ_OK : HQ_E_NOMEM;
}

Status replyUnderConfig(HatcherState* state, BridgeConversation* c, CallCtx* ctx) {
  HatcherConfig* config = state->config;
  Wanted wanted;
  if (Status status = readWanted(config, c, &wanted)) return status;
  uint32_t port = 0;
  HatcherCallbacks& callbacks = state->callbacks;
  if (Status status = callbacks.reconnectListen(&callbacks, ctx, wanted.launchedKey, &port)) return status;
  HostLock* lock = config->listenPortLock;
  if (Status status = lock->hqLockAcquire(1, 1)) return status;
  ServerDef* used = takeDefinition(config, c->connection->localPort, wanted.serverUuid);
  char16_t* address = nullptr;
  uint32_t length = 0;
  Status status = copyAddress(state, wanted.launchedKey, &address, &length);
  lock->hqLockRelease();
  destroyDefinition(used);
  if (status != HQ_OK) return status;
  status = shtcBridgeReplyHostPort(c, ctx, address, length, port);
  state->pool->hqPoolFree(address);
  return status;
}

}  // namespace

Status shtcBridgeReconnectListen(BridgeConversation* conversation, CallCtx* ctx) {
  auto* state = static_cast<HatcherState*>(conversation->state);
  // The configuration is held throughout: its ports and definitions stay while the reply runs.
  if (Status status = shtcBridgeGenerationCheck(state, conversation)) {
    shtcBridgeRefuseTo(state, conversation, ctx ? ctx->sink : nullptr, status);
    return SHTC_E_NOT_ACCEPTING_WORK;
  }
  Status status = replyUnderConfig(state, conversation, ctx);
  state->configLock->hqLockRelease();
  return status;
}

}  // namespace hq
